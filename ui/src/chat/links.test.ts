import { describe, expect, it } from "vitest";
import { linkify } from "./links";

describe("linkify", () => {
  it.each([
    ["see https://a.example/x?y=1.", [{ text: "see " }, { text: "https://a.example/x?y=1", url: "https://a.example/x?y=1" }, { text: "." }]],
    ["（HTTP://B.example/路径）。", [{ text: "（" }, { text: "HTTP://B.example/路径", url: "HTTP://B.example/路径" }, { text: "）。" }]],
    ['"https://c.example/a"<b>', [{ text: '"' }, { text: "https://c.example/a", url: "https://c.example/a" }, { text: '"<b>' }]],
    ["javascript:alert(1) ftp://x", [{ text: "javascript:alert(1) ftp://x" }]],
    ["", []],
  ])("%s", (text, segments) => {
    expect(linkify(text)).toEqual(segments);
  });
});
