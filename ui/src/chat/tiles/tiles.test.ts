import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { fileIconColor } from "./fileIcons";
import { mainActionOf } from "./FileTile";
import { localFileUrl } from "./localFile";
import { testMessage } from "../../test/testMessage";

const file = (over: Partial<ChatMessage>): ChatMessage =>
  testMessage({ id: "m1", kind: "file", fileName: "a.txt", fileSize: 10, filePath: "/tmp/a.txt", transferred: 10, ...over });

describe("file icon colours", () => {
  it.each([
    ["report.PDF", "#e34f4f"],
    ["a.docx", "#2b579a"],
    ["t.csv", "#217346"],
    ["s.pptx", "#b7472a"],
    ["n.md", "#4b5563"],
    ["p.HEIC", "#34c759"],
    ["v.webm", "#af52de"],
    ["m.m4a", "#ff9500"],
    ["x.7z", "#ff9500"],
    ["a.tsx", "#61dafb"],
    ["a.ts", "#3178c6"],
    ["a.scss", "#cd6799"],
    ["a.rs", "#dea584"],
    ["run.sh", "#4eaa25"],
    ["setup.exe", "#6e6e73"],
    ["archive.tar.gz", "#ff9500"],
    ["noext", "#8e8e93"],
    ["pdf", "#8e8e93"],
    ["a.xyz", "#8e8e93"],
    [null, "#8e8e93"],
  ])("%s → %s", (name, color) => expect(fileIconColor(name)).toBe(color));
});

describe("tile main action", () => {
  const handlers = () => ({ onOpen: vi.fn(), onOpenImage: vi.fn(), onDetails: vi.fn() });
  it.each([
    ["image available", file({ fileName: "p.png" }), false, "onOpenImage"],
    ["other available", file({}), false, "onOpen"],
    ["video available", file({ fileName: "v.mp4" }), false, "onOpen"],
    ["missing", file({ fileName: "p.png" }), true, "onDetails"],
    ["no path", file({ filePath: null }), false, "onDetails"],
  ] as const)("%s", (_label, m, missing, which) => {
    const h = handlers();
    mainActionOf({ m, missing, ...h })!();
    for (const k of ["onOpen", "onOpenImage", "onDetails"] as const) expect(h[k]).toHaveBeenCalledTimes(k === which ? 1 : 0);
  });
  it("has none without a handler", () => expect(mainActionOf({ m: file({ filePath: null }), missing: false })).toBeUndefined());
});

it("local file URLs keep every character of the path", () => {
  const path = "/home/u/a b&c?#%.png";
  const url = new URL(localFileUrl(path), "http://127.0.0.1");
  expect(url.pathname).toBe("/asset");
  expect(url.searchParams.get("path")).toBe(path);
});
