import { describe, expect, it } from "vitest";
import { createSubscriptions, type EventCallback } from "./subscriptions";

function fakeShell() {
  const listeners = new Map<string, EventCallback>();
  const requests: string[] = [];
  let refuse = false;
  return {
    requests,
    listeners,
    refuseNext(v: boolean) {
      refuse = v;
    },
    listen: (name: string, fn: EventCallback) => {
      requests.push(name);
      if (refuse) return Promise.reject(new Error("refused"));
      listeners.set(name, fn);
      return Promise.resolve(() => listeners.delete(name));
    },
    emit(name: string, payload: unknown) {
      listeners.get(name)?.({ event: name, payload });
    },
  };
}

describe("event subscriptions", () => {
  it("shares one shell listener among handlers of one name; each gets every event", async () => {
    const shell = fakeShell();
    const subs = createSubscriptions(shell.listen);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const [removeA] = await Promise.all([
      subs.subscribe("lan-event", (e) => a.push(e.payload)),
      subs.subscribe("lan-event", (e) => b.push(e.payload)),
    ]);
    expect(shell.requests).toEqual(["lan-event"]);
    shell.emit("lan-event", 1);
    removeA();
    shell.emit("lan-event", 2);
    expect(a).toEqual([1]);
    expect(b).toEqual([1, 2]);
    // The shell listener stays even when no handler is left.
    expect(subs.listening()).toEqual(["lan-event"]);
  });

  it("the same function subscribed twice is two subscriptions", async () => {
    const shell = fakeShell();
    const subs = createSubscriptions(shell.listen);
    const seen: unknown[] = [];
    const h = (e: { payload: unknown }) => seen.push(e.payload);
    const r1 = await subs.subscribe("x", h);
    await subs.subscribe("x", h);
    shell.emit("x", "a");
    r1();
    shell.emit("x", "b");
    expect(seen).toEqual(["a", "a", "b"]);
  });

  it("a refused registration is swallowed and tried again by the next subscriber", async () => {
    const shell = fakeShell();
    const subs = createSubscriptions(shell.listen);
    const got: unknown[] = [];
    shell.refuseNext(true);
    const remove = await subs.subscribe("y", (e) => got.push(e.payload));
    expect(typeof remove).toBe("function");
    shell.refuseNext(false);
    await subs.subscribe("y", () => {});
    shell.emit("y", 7);
    expect(shell.requests).toEqual(["y", "y"]);
    expect(got).toEqual([7]);
  });

  it("a throwing handler does not starve the others", async () => {
    const shell = fakeShell();
    const subs = createSubscriptions(shell.listen);
    const got: unknown[] = [];
    await subs.subscribe("z", () => {
      throw new Error("boom");
    });
    await subs.subscribe("z", (e) => got.push(e.payload));
    const error = console.error;
    console.error = () => {};
    shell.emit("z", 1);
    console.error = error;
    expect(got).toEqual([1]);
  });
});
