import { describe, expect, it } from "vitest";
import { createConnectionWatch, PROBE_MS } from "./connection";
import type { ConnectionState } from "./transport";

function rig(answers: (number | null)[]) {
  const timers: { fn: () => void; ms: number }[] = [];
  let reloads = 0;
  const watch = createConnectionWatch({
    probe: () => Promise.resolve(answers.length ? (answers.shift() as number | null) : null),
    reload: () => void reloads++,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => void timers.splice(0),
  });
  const tick = async () => {
    const t = timers.shift();
    expect(t?.ms).toBe(PROBE_MS);
    t?.fn();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { watch, timers, tick, reloads: () => reloads };
}

const play = (watch: { transportState: (s: ConnectionState) => void }, states: ConnectionState[]) => {
  for (const s of states) watch.transportState(s);
};

describe("connection watch", () => {
  it("stays online while the first socket has not opened yet", () => {
    const r = rig([]);
    play(r.watch, ["connecting", "closed", "connecting"]);
    expect(r.watch.get()).toBe("online");
    expect(r.timers).toHaveLength(0);
  });

  it.each([
    { name: "the core stays away", answers: [null, null], after: "lost" },
    { name: "a new core refuses the cookie", answers: [null, 403], after: "reopen" },
    { name: "the server answers with the cookie accepted", answers: [404, 404], after: "lost" },
  ])("a closed socket is lost, then: $name", async ({ answers, after }) => {
    const r = rig(answers);
    play(r.watch, ["connecting", "open", "closed"]);
    expect(r.watch.get()).toBe("lost");
    await r.tick();
    await r.tick();
    expect(r.watch.get()).toBe(after);
    if (after === "reopen") expect(r.timers).toHaveLength(0);
    expect(r.reloads()).toBe(0);
  });

  it("starts the page over when the same core opens the socket again", async () => {
    const r = rig([null]);
    play(r.watch, ["open", "closed"]);
    await r.tick();
    play(r.watch, ["connecting", "open"]);
    expect(r.watch.get()).toBe("online");
    expect(r.reloads()).toBe(1);
    expect(r.timers).toHaveLength(0);
  });
});
