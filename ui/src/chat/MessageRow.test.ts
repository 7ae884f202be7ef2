// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../bridge/types";
import { NO_ACTIONS, type ChatActions } from "./chatContext";
import { copyValue, rowMenu } from "./MessageRow";
import { testMessage } from "../test/testMessage";

const msg = (patch: Partial<ChatMessage>): ChatMessage => testMessage({ direction: "out", text: "hi", ...patch });

const GIB = 1_073_741_824;
const ids = (m: ChatMessage, missing: string[] = []) =>
  rowMenu(m, { t: (k) => k, actions: NO_ACTIONS, missing: new Set(missing), copy: () => {}, value: copyValue(m, "[img]") }).map((e) =>
    e.kind === "separator" ? "|" : `${e.testId}${e.disabled ? "(off)" : ""}`,
  );

describe("row menu", () => {
  test.each<[string, Partial<ChatMessage>, string[]]>([
    ["outgoing text", {}, ["menu-copy", "menu-send", "menu-favorite", "|", "menu-recall", "menu-delete"]],
    ["incoming text has no recall", { direction: "in" }, ["menu-copy", "menu-send", "menu-favorite", "|", "menu-delete"]],
    ["favourite keeps neither recall nor delete", { favorited: true }, ["menu-copy", "menu-send", "menu-favorite"]],
    ["empty text", { text: "" }, ["menu-copy(off)", "menu-send(off)", "menu-favorite", "|", "menu-recall", "menu-delete"]],
    [
      "file without a path",
      { kind: "file", text: null, fileName: "a.txt" },
      ["menu-open(off)", "menu-reveal(off)", "menu-download(off)", "menu-qr(off)", "menu-send(off)", "menu-favorite(off)", "|", "menu-recall", "menu-delete"],
    ],
    [
      "incoming file in transfer can be cancelled",
      { kind: "file", direction: "in", fileName: "a.txt", filePath: "/a.txt", fileSize: 10, status: "receiving" },
      ["menu-open", "menu-reveal", "menu-download", "menu-qr", "menu-send", "menu-favorite", "menu-cancel", "|", "menu-delete"],
    ],
    [
      "large file in transfer: cancel only, no removal",
      { kind: "file", fileName: "disk.iso", filePath: "/disk.iso", fileSize: 2 * GIB, status: "paused" },
      ["menu-open", "menu-reveal", "menu-download", "menu-qr", "menu-send", "menu-favorite", "menu-cancel"],
    ],
    [
      "large video in transfer is an ordinary file",
      { kind: "file", fileName: "film.mp4", filePath: "/film.mp4", fileSize: 2 * GIB, status: "sending" },
      ["menu-open", "menu-reveal", "menu-download", "menu-qr", "menu-send", "menu-favorite", "|", "menu-recall", "menu-delete"],
    ],
  ])("%s", (_name, patch, want) => {
    expect(ids(msg(patch))).toEqual(want);
  });

  test("a missing file disables its file actions", () => {
    const m = msg({ kind: "file", fileName: "a.txt", filePath: "/a.txt", fileSize: 3 });
    expect(ids(m, ["/a.txt"]).slice(0, 6).every((x) => x.endsWith("(off)"))).toBe(true);
  });

  test("menu entries call the owning actions", () => {
    const calls: string[] = [];
    const actions: ChatActions = {
      ...NO_ACTIONS,
      openImage: (p) => calls.push(`image:${p}`),
      openFile: (p) => calls.push(`file:${p}`),
      deleteMessage: (id, recall) => calls.push(`delete:${id}:${recall}`),
      sendToOtherDevices: (list) => calls.push(`send:${list.map((m) => m.id).join()}`),
    };
    const pic = msg({ kind: "file", fileName: "cat.png", filePath: "/cat.png", fileSize: 3 });
    for (const e of rowMenu(pic, { t: (k) => k, actions, missing: new Set(), copy: () => {}, value: "" }))
      if (e.kind === "item" && ["menu-open", "menu-send", "menu-recall"].includes(e.testId ?? "")) e.onSelect();
    expect(calls).toEqual(["image:/cat.png", "send:m", "delete:m:true"]);
  });
});

test("copy values", () => {
  expect(copyValue(msg({ kind: "file", fileName: "a.txt", filePath: "/x/a.txt" }), "")).toBe("a.txt\n/x/a.txt");
  expect(copyValue(msg({ kind: "file", fileName: null, filePath: null }), "")).toBe("");
  expect(copyValue(msg({ text: '<div data-corvane-rich="1"><p>one</p><p>two</p></div>', rich: true }), "")).toBe("one\ntwo");
  expect(copyValue(msg({ text: "plain <b>" }), "")).toBe("plain <b>");
});
