// The window's always-on-top state, one for the title bar's pin and for the
// owner's attention sequence: the sequence holds the window on top for a
// while and then gives back the user's own pin instead of switching it off.

import { createStore } from "../../lib/store";

export interface PinWindow {
  isAlwaysOnTop: () => Promise<unknown>;
  setAlwaysOnTop: (value: boolean) => Promise<unknown>;
}

export function createPin(win: PinWindow) {
  // `pinned` is the user's choice; `held` while an alert keeps the window on top.
  const store = createStore({ pinned: false, held: false });
  let loaded: Promise<void> | null = null;
  const apply = (value: boolean) => win.setAlwaysOnTop(value).then(() => true, () => false);

  return {
    get: store.get,
    subscribe: store.subscribe,
    load() {
      loaded ??= win.isAlwaysOnTop().then(
        (v) => store.set((s) => ({ ...s, pinned: v === true })),
        () => {},
      );
      return loaded;
    },
    async toggle() {
      const next = !store.get().pinned;
      if (await apply(next || store.get().held)) store.set((s) => ({ ...s, pinned: next }));
    },
    async hold() {
      store.set((s) => ({ ...s, held: true }));
      await apply(true);
    },
    // Back to the user's pin; nothing to do while no alert holds the window.
    async release() {
      if (!store.get().held) return;
      store.set((s) => ({ ...s, held: false }));
      await apply(store.get().pinned);
    },
  };
}

export type Pin = ReturnType<typeof createPin>;
