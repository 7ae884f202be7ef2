// Whether the page still reaches its core. The transport reports its socket;
// once an open socket has closed, the page is "lost" and asks the UI server
// now and then how it stands: no answer, the core is still away; a refusal
// of this page's cookie, a new core with a new token runs there ("reopen");
// the socket opening again, the same core is back and the page starts over.
//
// Framework-free: the probe, the timers and the reload are passed in.

import { createStore } from "../lib/store";
import type { ConnectionState } from "./transport";

export type LinkState = "online" | "lost" | "reopen";

// How often a lost page asks.
export const PROBE_MS = 1000;
// The UI server's answer to a request without a valid cookie.
const REFUSED = 403;

export interface ConnectionDeps {
  // The status of a request to the UI server, null without an answer.
  probe: () => Promise<number | null>;
  // Starts the page over once its core is back.
  reload: () => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export function createConnectionWatch(deps: ConnectionDeps) {
  const store = createStore<LinkState>("online");
  let opened = false;
  let timer: unknown = null;

  function stopProbing() {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  }

  function probeLater() {
    if (timer !== null) return;
    timer = deps.setTimer(() => {
      timer = null;
      void deps.probe().then((status) => {
        if (store.get() === "online") return;
        if (status === REFUSED) {
          store.set("reopen");
          return;
        }
        probeLater();
      });
    }, PROBE_MS);
  }

  // The transport's onState.
  function transportState(state: ConnectionState) {
    if (state === "open") {
      if (store.get() === "online") {
        opened = true;
        return;
      }
      // A new core refuses the socket, so an open one is the same core.
      stopProbing();
      store.set("online");
      deps.reload();
      return;
    }
    if (state !== "closed" || !opened || store.get() !== "online") return;
    store.set("lost");
    probeLater();
  }

  return { get: store.get, subscribe: store.subscribe, transportState };
}

export type ConnectionWatch = ReturnType<typeof createConnectionWatch>;
