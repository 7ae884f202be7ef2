// The one toast of the window: a new text replaces the shown one and starts
// its time again.

import { createStore } from "../../lib/store";

export const TOAST_MS = 3_200;

export interface ToastValue {
  text: string;
  serial: number;
}

export interface ToastDeps {
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export function createToasts(deps: ToastDeps) {
  const store = createStore<ToastValue | null>(null);
  let timer: unknown = null;
  return {
    get: store.get,
    subscribe: store.subscribe,
    show(text: string) {
      if (timer !== null) deps.clearTimer(timer);
      store.set((cur) => ({ text, serial: (cur?.serial ?? 0) + 1 }));
      timer = deps.setTimer(() => {
        timer = null;
        store.set(null);
      }, TOAST_MS);
    },
  };
}

export type Toasts = ReturnType<typeof createToasts>;
