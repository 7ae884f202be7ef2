import { describe, expect, it } from "vitest";
import { asksBeforeOpening, extensionBadge, fileKind, isLargeFile, isPlainTextFile, sizeTier } from "./fileKinds";

describe("file kinds", () => {
  it.each([
    ["photo.JPEG", "image"],
    ["clip.webm", "video"],
    ["song.flac", "audio"],
    ["archive.tar.gz", "archive"],
    ["main.cpp", "code"],
    ["notes.md", "doc"],
    ["data.bin", "file"],
    ["png", "image"],
    ["", "file"],
  ])("%s is %s", (name, kind) => {
    expect(fileKind(name)).toBe(kind);
  });

  it.each([
    ["archive.tar.gz", "GZ"],
    ["photo.jpeg", "JPEG"],
    ["notes.markdown", "MARK"],
    ["README", "FILE"],
    ["trailing.", "FILE"],
    ["", "FILE"],
  ])("badge of %s is %s", (name, badge) => {
    expect(extensionBadge(name)).toBe(badge);
  });

  it.each([
    ["setup.EXE", true],
    ["setup.exe.txt", false],
    ["exe", true],
    ["run.sh", true],
    ["", false],
  ])("%s asks before opening: %s", (name, asks) => {
    expect(asksBeforeOpening(name)).toBe(asks);
  });

  it("size tiers and large files", () => {
    const MiB100 = 104_857_600;
    expect(sizeTier(MiB100)).toBe("medium");
    expect(sizeTier(MiB100 - 1)).toBe("small");
    expect(sizeTier(1_073_741_824)).toBe("large");
    expect(sizeTier(null)).toBe("small");
    expect(isLargeFile({ kind: "file", fileSize: MiB100 })).toBe(true);
    expect(isLargeFile({ kind: "file", fileSize: MiB100 - 1 })).toBe(false);
    expect(isLargeFile({ kind: "text", fileSize: MiB100 })).toBe(false);
    expect(isPlainTextFile("A.TXT")).toBe(true);
    expect(isPlainTextFile("a.txt.gz")).toBe(false);
  });
});
