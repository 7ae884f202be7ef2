import { expect, test } from "vitest";
import type { ChatMessage } from "../bridge/types";
import { secondsLeft, streamItems } from "./ChatPanel";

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
