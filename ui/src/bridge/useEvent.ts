// A view's subscription to one direct event of the core for as long as it
// is mounted (and `enabled`); a subscription that completes after the view
// went away is removed at once. `handler` should keep its identity.

import { useEffect } from "react";
import type { ShellEvent, Subscriptions } from "./subscriptions";

export function useEvent(subscriptions: Subscriptions, name: string, handler: (event: ShellEvent) => void, enabled = true) {
  useEffect(() => {
    if (!enabled) return;
    let remove: (() => void) | null = null;
    let gone = false;
    subscriptions.subscribe(name, handler).then(
      (r) => {
        if (gone) r();
        else remove = r;
      },
      () => {},
    );
    return () => {
      gone = true;
      remove?.();
    };
  }, [subscriptions, name, handler, enabled]);
}
