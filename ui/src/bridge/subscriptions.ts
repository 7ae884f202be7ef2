// Event subscription: one shell listener per event name, shared by every
// handler of that name.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export type EventCallback = (event: ShellEvent) => void;

// Asks the shell to deliver an event name; resolves with its remover, or
// rejects when the shell refuses.
export type ShellListen = (name: string, fn: EventCallback) => Promise<() => void>;

interface Entry {
  handlers: Set<EventCallback>;
  remover: (() => void) | null;
  pending: Promise<void> | null;
}

export function createSubscriptions(listen: ShellListen) {
  const table = new Map<string, Entry>();

  async function subscribe(name: string, handler: EventCallback): Promise<() => void> {
    let entry = table.get(name);
    if (!entry) {
      entry = { handlers: new Set(), remover: null, pending: null };
      table.set(name, entry);
    }
    // A handler added twice would be called once; wrap it so each
    // subscription stands alone.
    const own: EventCallback = (ev) => handler(ev);
    entry.handlers.add(own);

    if (!entry.remover && !entry.pending) {
      const e = entry;
      e.pending = listen(name, (ev) => {
        for (const h of [...e.handlers]) {
          try {
            h(ev);
          } catch (err) {
            console.error(`handler of ${name} failed`, err);
          }
        }
      }).then(
        (remover) => {
          e.remover = remover;
          e.pending = null;
        },
        () => {
          // Refused: the handlers of this name get nothing. A later
          // subscription may try again.
          e.pending = null;
          if (e.handlers.size === 0 && table.get(name) === e) table.delete(name);
        },
      );
    }
    if (entry.pending) await entry.pending;

    const e = entry;
    return () => {
      // The shell listener stays for the life of the window.
      e.handlers.delete(own);
    };
  }

  return {
    subscribe,
    // For tests and diagnostics: the names with a shell listener.
    listening: () => [...table.entries()].filter(([, e]) => e.remover).map(([n]) => n),
  };
}

export type Subscriptions = ReturnType<typeof createSubscriptions>;
