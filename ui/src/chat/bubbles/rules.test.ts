import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import {
  durationText,
  firstVideoLink,
  filePresentation,
  footerParts,
  isVideoLink,
  resizedWidth,
  textPreviewLines,
} from "./rules";
import { testMessage } from "../../test/testMessage";

describe("isVideoLink", () => {
  it.each([
    ["https://b23.tv/AbC123", true],
    ["https://www.bilibili.com/video/BV1xx", true],
    ["http://BILIBILI.COM/x", true],
    ["https://m.bilibili.com/video/1", true],
    ["https://v.douyin.com/abc/", true],
    ["https://douyin.com/video/1", true],
    ["https://www.iesdouyin.com/share/video/1", true],
    ["https://notbilibili.com/x", false],
    ["https://bilibili.com.evil.example/x", false],
    ["https://x.b23.tv/a", false],
    ["https://example.com/?u=bilibili.com", false],
    ["not a url", false],
    ["", false],
  ])("%s → %s", (url, want) => expect(isVideoLink(url)).toBe(want));
});

describe("firstVideoLink", () => {
  it.each<[string, string | null]>([
    ["【Cats at play】 https://b23.tv/Ab12Cd 复制此链接，打开哔哩哔哩", "https://b23.tv/Ab12Cd"],
    ["7.99 复制打开抖音，看看 https://v.douyin.com/iRNBho6u/ 作品", "https://v.douyin.com/iRNBho6u/"],
    ["first https://example.com/a then https://www.bilibili.com/video/BV1x.", "https://www.bilibili.com/video/BV1x"],
    ["(https://m.bilibili.com/video/1)。", "https://m.bilibili.com/video/1"],
    ["only https://example.com/watch?v=1", null],
    ["no links at all", null],
  ])("%s", (text, want) => expect(firstVideoLink(text)).toBe(want));
});

describe("durationText", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    [0, ""],
    [0.4, ""],
    [-5, ""],
    [Number.NaN, ""],
    [5, "0:05"],
    [59.6, "1:00"],
    [125, "2:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36_000, "10:00:00"],
  ])("%s s → %j", (s, want) => expect(durationText(s as number | null | undefined)).toBe(want));
});

describe("textPreviewLines", () => {
  it.each<[string, string | null, string[]]>([
    ["nothing", null, []],
    ["empty", "", []],
    ["every line break form", "a\r\nb\rc\nd", ["a", "b", "c", "d"]],
    ["trimmed, empty lines dropped", "  one  \n\n   \n\ttwo\t", ["one", "two"]],
    ["control characters and U+FFFD removed", "a\u0000b\u0007\u000B\u000C\u000E\u001Fc\uFFFD\n\uFFFD\n x\ty ", ["abc", "x\ty"]],
    ["five lines kept as they are", "1\n2\n3\n4\n5", ["1", "2", "3", "4", "5"]],
    ["eight lines: five, the last marked", "1\n2\n3\n4\n5\n6\n7\n8", ["1", "2", "3", "4", "5…"]],
    ["a line of only U+FFFD counts as empty", "1\n2\n3\n4\n5\n\uFFFD\uFFFD", ["1", "2", "3", "4", "5"]],
  ])("%s", (_, raw, want) => expect(textPreviewLines(raw)).toEqual(want));
});

describe("footerParts", () => {
  it.each([
    // length, rich, full height → counter, actions, toggle
    [50, false, 40, false, false, false],
    [100, false, 40, false, false, false],
    [101, false, 40, false, true, false],
    [150, false, 60, false, true, false],
    [200, false, 60, false, true, false],
    [201, false, 60, true, true, false],
    [250, false, 80, true, true, false],
    [30, true, 40, false, false, false],
    [150, true, 40, false, false, false],
    [250, true, 300, true, false, true],
    [20, false, 202, false, false, false],
    [20, false, 203, false, false, true],
  ])("%i chars, rich %s, %i px", (len, rich, h, counter, actions, toggle) =>
    expect(footerParts(len, rich, h)).toEqual({ counter, actions, toggle }),
  );
});

describe("resizedWidth", () => {
  it.each([
    // start, dx, outgoing, row → width
    [300, 50, false, 1000, 350],
    [300, 50, true, 1000, 250],
    [300, -100, false, 1000, 240],
    [300, 900, false, 1000, 800],
    [300, -900, true, 1000, 800],
    [250, 100, false, 200, 240],
  ])("%i + %i (out %s) in %i → %i", (start, dx, out, row, want) => expect(resizedWidth(start, dx, out, row)).toBe(want));
});

function msg(over: Partial<ChatMessage>): ChatMessage {
  return testMessage({ id: "m1", peerName: "Peer", kind: "file", fileName: "a.bin", fileSize: 1000, filePath: "/d/a.bin", ...over });
}

describe("filePresentation", () => {
  it.each<[string, Partial<ChatMessage>, boolean, boolean, string]>([
    ["image", { fileName: "p.PNG", filePath: "/d/p.PNG" }, false, false, "image"],
    ["outgoing image while sending", { fileName: "p.jpg", direction: "out", status: "sending" }, false, false, "image"],
    ["image arriving (no path yet)", { fileName: "p.jpg", filePath: null, status: "receiving" }, false, false, "transfer"],
    ["image that failed to load", { fileName: "p.jpg" }, false, true, "media"],
    ["missing image", { fileName: "p.jpg" }, true, false, "transfer"],
    ["video", { fileName: "v.mp4" }, false, false, "video"],
    ["missing video", { fileName: "v.mp4" }, true, false, "transfer"],
    ["audio", { fileName: "s.mp3" }, false, false, "media"],
    ["text file", { fileName: "notes.TXT" }, false, false, "textFile"],
    ["text file still sending", { fileName: "notes.txt", direction: "out", status: "sending" }, false, false, "transfer"],
    ["missing text file", { fileName: "notes.txt" }, true, false, "transfer"],
    ["rich note", { fileName: "Rich text-3 (2).html" }, false, false, "richNote"],
    ["rich note without a path", { fileName: "富文本-12.HTM", filePath: null, status: "receiving" }, false, false, "richNote"],
    ["other html", { fileName: "page.html" }, false, false, "transfer"],
    ["archive", { fileName: "a.zip" }, false, false, "transfer"],
    ["no name", { fileName: null }, false, false, "transfer"],
  ])("%s", (_, over, missing, failed, want) => expect(filePresentation(msg(over), missing, failed)).toBe(want));
});
