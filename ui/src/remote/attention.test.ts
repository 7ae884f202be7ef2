import { describe, expect, it, vi } from "vitest";
import { createPin } from "../shell/state/pin";
import { runAttention, SHAKE_OFFSETS, SHAKE_STEP_MS, type AttentionWindow } from "./attention";

function windowDouble(o: { maximized?: boolean; failOn?: keyof AttentionWindow } = {}) {
  const calls: string[] = [];
  const op =
    (name: keyof AttentionWindow, value: unknown = null) =>
    (...args: unknown[]) => {
      calls.push(args.length ? `${name}(${args.join(",")})` : name);
      return o.failOn === name ? Promise.reject(new Error("no window")) : Promise.resolve(value);
    };
  const win: AttentionWindow = {
    requestUserAttention: op("requestUserAttention"),
    show: op("show"),
    unminimize: op("unminimize"),
    setFocus: op("setFocus"),
    isMaximized: op("isMaximized", o.maximized === true),
    outerPosition: op("outerPosition", { x: 100, y: 50 }),
    setPosition: op("setPosition"),
  };
  return { win, calls };
}

async function run(o: { sound?: boolean; alert?: boolean; maximized?: boolean; failOn?: keyof AttentionWindow }) {
  const { win, calls } = windowDouble(o);
  const playSound = vi.fn();
  const sleeps: number[] = [];
  const holdOnTop = vi.fn(async () => calls.push("holdOnTop"));
  await runAttention({
    win,
    holdOnTop,
    soundOn: () => o.sound !== false,
    alertOn: () => o.alert !== false,
    playSound,
    sleep: async (ms) => void sleeps.push(ms),
  });
  return { calls, playSound, sleeps };
}

const shake = SHAKE_OFFSETS.map((dx) => `setPosition(${100 + dx},50)`);

describe("attention sequence", () => {
  it.each([
    { name: "full", o: {}, sound: true, calls: ["requestUserAttention(critical)", "show", "unminimize", "setFocus", "holdOnTop", "isMaximized", "outerPosition", ...shake] },
    { name: "maximised", o: { maximized: true }, sound: true, calls: ["requestUserAttention(critical)", "show", "unminimize", "setFocus", "holdOnTop", "isMaximized"] },
    { name: "alert off", o: { alert: false }, sound: true, calls: ["requestUserAttention(critical)"] },
    { name: "sound off", o: { sound: false, alert: false }, sound: false, calls: ["requestUserAttention(critical)"] },
    { name: "attention refused", o: { failOn: "requestUserAttention" as const, alert: false }, sound: true, calls: ["requestUserAttention(critical)"] },
    { name: "show fails", o: { failOn: "show" as const }, sound: true, calls: ["requestUserAttention(critical)", "show"] },
  ])("$name", async ({ o, sound, calls: expected }) => {
    const { calls, playSound, sleeps } = await run(o);
    expect(calls).toEqual(expected);
    expect(playSound).toHaveBeenCalledTimes(sound ? 1 : 0);
    expect(sleeps).toEqual(expected.includes(shake[0]) ? SHAKE_OFFSETS.map(() => SHAKE_STEP_MS) : []);
  });
});

describe("shared pin", () => {
  function pinDouble(atLoad: boolean) {
    const sets: boolean[] = [];
    const pin = createPin({ isAlwaysOnTop: async () => atLoad, setAlwaysOnTop: async (v) => void sets.push(v) });
    return { pin, sets };
  }

  it.each([
    { pinned: false, restored: false },
    { pinned: true, restored: true },
  ])("an alert's end gives back the user's pin ($pinned)", async ({ pinned, restored }) => {
    const { pin, sets } = pinDouble(pinned);
    await pin.load();
    await pin.hold();
    await pin.release();
    expect(sets).toEqual([true, restored]);
    expect(pin.get().pinned).toBe(pinned);
  });

  it("unpinning during an alert keeps the window on top until the alert ends", async () => {
    const { pin, sets } = pinDouble(true);
    await pin.load();
    await pin.hold();
    await pin.toggle();
    expect(pin.get().pinned).toBe(false);
    await pin.release();
    expect(sets).toEqual([true, true, false]);
  });

  it("a release without an alert leaves the window alone", async () => {
    const { pin, sets } = pinDouble(true);
    await pin.load();
    await pin.release();
    expect(sets).toEqual([]);
  });
});
