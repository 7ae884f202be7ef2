// Helpers the unit tests share.

// A promise the test settles when it chooses.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

// Lets every pending promise callback and zero-delay timer run.
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));

// Timers the test fires by hand: `fire()` runs the due ones in order.
export function manualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimer: (fn: () => void, ms: number): unknown => {
      const id = next++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimer: (h: unknown) => void pending.delete(h as number),
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at > now) continue;
        pending.delete(id);
        t.fn();
      }
    },
    count: () => pending.size,
  };
}

// An invoke for the bridge facades that records every call and answers with
// `answer(cmd)`.
export function recordingInvoke(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  const invoke = <T>(cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return answer(cmd) as Promise<T>;
  };
  return { calls, invoke };
}

// A key press as a keyboard event gives it: the physical code, the key's
// value and the held modifiers.
export function keyPress(
  code: string,
  mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }> = {},
  key = "x",
) {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}
