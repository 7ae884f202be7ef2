import { describe, expect, it } from "vitest";
import { SpeedEstimator } from "./speed";

const MIB = 1_048_576;

describe("speed estimator", () => {
  it("smooths 1 MiB/s then 3 MiB/s to 1.8 MiB/s", () => {
    const e = new SpeedEstimator();
    expect(e.sample(10_000, 5 * MIB)).toBe(0);
    expect(e.sample(11_000, 6 * MIB)).toBeCloseTo(MIB);
    expect(e.sample(12_000, 9 * MIB)).toBeCloseTo(1.8 * MIB);
  });

  it("drops to 0 after 2.5 s without progress and measures the next rate from the last reading", () => {
    const e = new SpeedEstimator();
    e.sample(0, 0);
    e.sample(1000, 2 * MIB);
    expect(e.check(3500)).toBeCloseTo(2 * MIB); // exactly 2.5 s: not yet stalled
    expect(e.check(4000)).toBe(0);
    // 4 s since the last reading, 2 MiB more: 0.5 MiB/s, taken as it is.
    expect(e.sample(5000, 4 * MIB)).toBeCloseTo(0.5 * MIB);
  });

  it.each([
    ["bytes that do not grow", [[0, 100], [1000, 100]], 0],
    ["bytes that go back", [[0, 100], [1000, 50], [2000, 1074]], 1024],
    ["no time between readings", [[0, 0], [0, 500]], 0],
  ] as const)("ignores %s", (_n, readings, want) => {
    const e = new SpeedEstimator();
    for (const [time, bytes] of readings) e.sample(time, bytes);
    expect(e.speed).toBeCloseTo(want);
  });

  it("reset forgets the reading and the speed", () => {
    const e = new SpeedEstimator();
    e.sample(0, 0);
    e.sample(1000, MIB);
    e.reset();
    expect(e.speed).toBe(0);
    expect(e.sample(2000, 3 * MIB)).toBe(0);
  });
});
