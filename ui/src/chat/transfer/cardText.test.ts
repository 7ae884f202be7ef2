import { describe, expect, it } from "vitest";
import { fillParams } from "../../lib/i18n";
import { animationLevel, cardPercent, elapsedText, elapsedValue, largeInfoText, remainingText } from "./cardText";

const MIB = 1_048_576;
const EN: Record<string, string> = {
  "format.seconds": "{n}s",
  "format.minutes": "{m}m",
  "format.minutesSeconds": "{m}m {s}s",
  "format.hours": "{h}h",
  "format.hoursMinutes": "{h}h {m}m",
  "chat.elapsed": "Took {d}",
  "chat.etaSeconds": "~{n}s",
  "chat.etaMinutes": "~{n} min",
  "chat.etaHours": "~{n} hr",
  "chat.etaDays": "~{n} d",
  "chat.paused": "Paused",
};
const t = (key: string, params?: Record<string, string | number>) => fillParams(EN[key] ?? key, params);

describe("transfer card texts", () => {
  it.each([
    [0, 0, 0],
    [null, 10, 0],
    [200, 100, 50],
    [100, 150, 100],
    [1000, 995, 100],
  ])("percent of %s with %s moved is %s", (size, moved, want) => {
    expect(cardPercent(size, moved)).toBe(want);
  });

  it.each([
    ["done with the core's duration", true, 750, 5000, 750],
    ["done without one counts", true, 0, 5000, 5000],
    ["moving adds the core's duration", false, 2000, 3000, 5000],
  ] as const)("elapsed: %s", (_n, done, duration, counted, want) => {
    expect(elapsedValue(done, duration, counted)).toBe(want);
  });

  it.each([
    [0, ""],
    [750, "Took 0.75s"],
    [1000, "Took 1s"],
    [1001, "Took 2s"],
    [90_000, "Took 1m 30s"],
    [3_720_000, "Took 1h 2m"],
  ])("elapsed text of %d ms", (ms, want) => {
    expect(elapsedText(ms, t)).toBe(want);
  });

  it.each([
    [100 * MIB, 0, MIB, "~2 min"],
    [10 * MIB, 0, MIB, "~10s"],
    [10 * MIB, 10 * MIB - 1, MIB, "~1s"],
    [59 * MIB, 0, MIB, "~59s"],
    [60 * MIB, 0, MIB, "~1 min"],
    [3600 * MIB, 0, MIB, "~1 hr"],
    [86_400 * MIB, 0, MIB, "~1 d"],
    [10 * MIB, 0, 0, ""],
    [10 * MIB, 10 * MIB, MIB, ""],
  ])("remaining of %d with %d moved at %d/s", (size, moved, speed, want) => {
    expect(remainingText(size, moved, speed, t)).toBe(want);
  });

  it.each([
    [0, "slow"],
    [2.99 * MIB, "slow"],
    [3 * MIB, "fast"],
    [5 * MIB, "fast"],
    [10 * MIB, "turbo"],
  ])("animation level at %d B/s", (speed, want) => {
    expect(animationLevel(speed)).toBe(want);
  });

  it.each([
    ["paused", { paused: true, active: false, transferred: 512 * MIB }, "Paused · 512 MB / 1.5 GB · Took 3s"],
    ["moving", { paused: false, active: true, speed: 5 * MIB, eta: "~2 min" }, "5.00 MB/s · ~2 min · Took 3s"],
    ["moving at 100 %", { paused: false, active: true, percent: 100, speed: 5 * MIB }, "Took 3s"],
    ["done", { done: true, active: false, paused: false, elapsed: "Took 9s" }, "Took 9s"],
    ["failed, nothing counted", { active: false, paused: false, elapsed: "" }, ""],
  ] as const)("large info: %s", (_n, over, want) => {
    const base = { done: false, paused: false, active: false, percent: 33, size: 1.5 * 1024 * MIB, transferred: 0, speed: 0, eta: "", elapsed: "Took 3s" };
    expect(largeInfoText({ ...base, ...over }, t)).toBe(want);
  });
});
