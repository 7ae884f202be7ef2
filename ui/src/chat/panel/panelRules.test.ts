import { expect, test } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { headerActions, secondsLeft, streamItems } from "./panelRules";

test("seconds left of a pending request", () => {
  expect(secondsLeft(10_000, 0)).toBe(10);
  expect(secondsLeft(10_001, 0)).toBe(11);
  expect(secondsLeft(10_000, 12_000)).toBe(0);
  expect(secondsLeft(null, 0)).toBe(0);
});

test("notices go between entries by time, equal times keep their order", () => {
  const m = (id: string, ts: number) => ({ id, ts, kind: "text" }) as ChatMessage;
  const items = streamItems([m("a", 1), m("b", 5), m("c", 9)], [
    { id: "n1", text: "x", ts: 5 },
    { id: "n0", text: "y", ts: 0 },
  ]);
  expect(items.map((i) => (i.kind === "notice" ? i.notice.id : i.entry.id))).toEqual(["n0", "a", "b", "n1", "c"]);
});

test.each<[string, Parameters<typeof headerActions>[0], string[], string[]]>([
  [
    "defaults for an untrusted device",
    { trust: 0, visible: { remote: false, shared: false, search: false, folder: true, clear: false }, remoteStatus: null, online: true, hasMessages: true },
    ["folder", "centre"],
    [],
  ],
  [
    "every optional action hidden still leaves the app centre",
    { trust: 2, visible: { remote: false, shared: false, search: false, folder: false, clear: false }, remoteStatus: null, online: true, hasMessages: false },
    ["centre"],
    [],
  ],
  [
    "all shown for full trust",
    { trust: 2, visible: { remote: true, shared: true, search: true, folder: true, clear: true }, remoteStatus: null, online: true, hasMessages: true },
    ["shared", "remote", "folder", "search", "clear", "centre"],
    [],
  ],
  [
    "trusted at level 1 gets no remote actions",
    { trust: 1, visible: { remote: true, shared: true, search: true, folder: true, clear: true }, remoteStatus: "granted", online: true, hasMessages: false },
    ["disconnect", "folder", "search", "clear", "centre"],
    ["clear"],
  ],
  [
    "a pending request shows remote files, enabled while offline",
    { trust: 2, visible: { remote: false, shared: false, search: false, folder: true, clear: false }, remoteStatus: "pending", online: false, hasMessages: true },
    ["remote", "folder", "centre"],
    [],
  ],
  [
    "offline without access: remote files disabled",
    { trust: 2, visible: { remote: true, shared: false, search: false, folder: false, clear: false }, remoteStatus: null, online: false, hasMessages: true },
    ["remote", "centre"],
    ["remote"],
  ],
  [
    "granted access adds disconnect",
    { trust: 2, visible: { remote: false, shared: false, search: false, folder: false, clear: false }, remoteStatus: "granted", online: false, hasMessages: true },
    ["remote", "disconnect", "centre"],
    [],
  ],
])("header: %s", (_name, input, shown, disabled) => {
  const got = headerActions(input);
  expect(got.shown).toEqual(shown);
  expect([...got.disabled].filter((a) => got.shown.includes(a))).toEqual(disabled);
});
