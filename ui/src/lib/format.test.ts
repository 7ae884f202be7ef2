import { describe, expect, it } from "vitest";
import {
  deviceCode,
  formatArchiveSize,
  formatArchiveTime,
  formatDuration,
  formatMessageTime,
  formatSize,
  formatSpeed,
  formatSpeedPrecise,
} from "./format";
import { fillParams } from "./i18n";

// English texts of the format keys.
const EN: Record<string, string> = {
  "format.unknownSize": "Unknown size",
  "format.zeroSeconds": "0s",
  "format.seconds": "{n}s",
  "format.minutes": "{m}m",
  "format.minutesSeconds": "{m}m {s}s",
  "format.hours": "{h}h",
  "format.hoursMinutes": "{h}h {m}m",
};
const t = (key: string, params?: Record<string, string | number>) => fillParams(EN[key] ?? key, params);

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [102_400, "100 KB"],
    [1_048_575, "1024 KB"],
    [104_857_600, "100 MB"],
    [1024 ** 4 * 2048, "2048 TB"],
    [null, "Unknown size"],
    [Number.NaN, "Unknown size"],
  ])("%s bytes -> %s", (bytes, text) => {
    expect(formatSize(bytes, t)).toBe(text);
  });

  it("speeds in both forms", () => {
    expect(formatSpeed(1_572_864, t)).toBe("1.5 MB/s");
    expect(formatSpeed(0, t)).toBe("");
    expect(formatSpeed(Infinity, t)).toBe("");
    expect(formatSpeedPrecise(1_572_864)).toBe("1.50 MB/s");
    expect(formatSpeedPrecise(512)).toBe("512.00 B/s");
    expect(formatSpeedPrecise(-1)).toBe("");
  });

  it("archive sizes", () => {
    expect(formatArchiveSize(0)).toBe("0 B");
    expect(formatArchiveSize(1000)).toBe("1000 B");
    expect(formatArchiveSize(1536)).toBe("1.5 KB");
    expect(formatArchiveSize(150 * 1024)).toBe("150 KB");
  });
});

describe("durations", () => {
  it.each([
    [0, "0s"],
    [0.2, "1s"],
    [59.1, "1m"],
    [61, "1m 1s"],
    [3600, "1h"],
    [3720, "1h 2m"],
    [Number.NaN, "0s"],
  ])("%s s -> %s", (s, text) => {
    expect(formatDuration(s, t)).toBe(text);
  });
});

describe("times", () => {
  const now = new Date(2024, 2, 4, 15, 0);
  it("today as hours and minutes, other days with month and day", () => {
    expect(formatMessageTime(new Date(2024, 2, 4, 9, 5).getTime(), now)).toBe("09:05");
    expect(formatMessageTime(new Date(2024, 2, 3, 9, 5).getTime(), now)).toBe("03-03 09:05");
    expect(formatMessageTime(new Date(2023, 2, 4, 9, 5).getTime(), now)).toBe("03-04 09:05");
  });

  it("archive times", () => {
    expect(formatArchiveTime(0)).toBe("—");
    expect(formatArchiveTime(null)).toBe("—");
    expect(formatArchiveTime(new Date(2024, 0, 9, 7, 3).getTime())).toBe("2024-01-09 07:03");
  });
});

describe("device codes", () => {
  it.each([
    ["3f2a91c0-1111-4000-8000-000000000000", "3F2A-91C0"],
    ["ab", "AB00-0000"],
    ["ab-cd", "ABCD-0000"],
    ["0123456789abcdef0123456789abcdef", "0123-4567"],
    ["", "0000-0000"],
  ])("%s -> %s", (id, code) => {
    expect(deviceCode(id)).toBe(code);
  });
});
