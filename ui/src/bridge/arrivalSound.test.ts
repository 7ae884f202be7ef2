import { describe, expect, it } from "vitest";
import { createArrivalRules, createArrivalSound, type ToneContext } from "./arrivalSound";

function rules() {
  let t = 1_000_000;
  const r = createArrivalRules(() => t);
  return { r, advance: (ms: number) => (t += ms) };
}

let n = 0;
const file = (peerId: string, batchId: string | null, id = `m${++n}`) =>
  ({ id, peerId, batchId, direction: "in" as const, kind: "file" as const });
const text = (peerId: string, id = `m${++n}`) => ({ id, peerId, batchId: null, direction: "in" as const, kind: "text" as const });

describe("arrival sound rules", () => {
  it("a batch of 50 files sounds once, a second batch again, the same batch 11 minutes later again", () => {
    const { r, advance } = rules();
    const first = Array.from({ length: 50 }, () => r.shouldPlay(file("p", "b1")));
    expect(first.filter(Boolean)).toHaveLength(1);
    expect(r.shouldPlay(file("p", "b2"))).toBe(true);
    advance(5 * 60_000);
    expect(r.shouldPlay(file("p", "b1"))).toBe(false);
    advance(6 * 60_000);
    // b2 forgotten too after this; b1 was recorded 11 minutes ago.
    expect(r.shouldPlay(file("p", "b1"))).toBe(true);
  });

  it("un-batched files: one sound per device within 1.5 s, one per device across devices", () => {
    const { r, advance } = rules();
    expect(r.shouldPlay(file("p", null))).toBe(true);
    advance(1000);
    expect(r.shouldPlay(file("p", null))).toBe(false);
    expect(r.shouldPlay(file("q", null))).toBe(true);
    advance(1501);
    expect(r.shouldPlay(file("p", null))).toBe(true);
  });

  it("every incoming text sounds, also 100 ms after another", () => {
    const { r, advance } = rules();
    expect(r.shouldPlay(text("p"))).toBe(true);
    advance(100);
    expect(r.shouldPlay(text("p"))).toBe(true);
  });

  it("one message sounds once, however many events report it", () => {
    const { r, advance } = rules();
    expect(r.shouldPlay(text("p", "same"))).toBe(true);
    expect(r.shouldPlay(text("p", "same"))).toBe(false);
    expect(r.shouldPlay(file("p", null, "f"))).toBe(true);
    advance(5000);
    // The "done" report of the same file, long after the gap.
    expect(r.shouldPlay(file("p", null, "f"))).toBe(false);
    advance(20 * 60_000);
    expect(r.shouldPlay(file("p", null, "f"))).toBe(false);
  });

  it("outgoing messages never sound", () => {
    const { r } = rules();
    expect(r.shouldPlay({ ...text("p"), direction: "out" })).toBe(false);
  });
});

function fakeAudio() {
  const events: string[] = [];
  const ctx: ToneContext = {
    state: "suspended",
    currentTime: 2,
    destination: "out",
    resume: () => (events.push("resume"), Promise.resolve()),
    createOscillator: () => ({
      type: "",
      frequency: { value: 0 },
      connect: () => null,
      start(at: number) {
        events.push(`start ${this.frequency.value}@${at}`);
      },
      stop(at: number) {
        events.push(`stop@${at.toFixed(2)}`);
      },
    }),
    createGain: () => ({
      gain: { setValueAtTime: () => null, exponentialRampToValueAtTime: () => null },
      connect: () => null,
    }),
  };
  return { ctx, events };
}

describe("arrival sound", () => {
  it("never makes an audio context while the preference is off", () => {
    let made = 0;
    const play = createArrivalSound(() => false, () => (made++, fakeAudio().ctx));
    play();
    play();
    expect(made).toBe(0);
  });

  it("plays two tones 0.12 s apart on one reused context, resuming it", () => {
    const { ctx, events } = fakeAudio();
    let made = 0;
    const play = createArrivalSound(() => true, () => (made++, ctx));
    play();
    play();
    expect(made).toBe(1);
    expect(events.slice(0, 5)).toEqual(["resume", "start 880@2", "stop@2.26", "start 1174.66@2.12", "stop@2.38"]);
  });

  it("swallows audio failures", () => {
    const play = createArrivalSound(() => true, () => {
      throw new Error("no audio");
    });
    expect(() => play()).not.toThrow();
  });
});
