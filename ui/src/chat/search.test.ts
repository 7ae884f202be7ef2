import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../bridge/types";
import type { BatchEntry } from "./batch/grouping";
import { filterEntries, isSubsequence, normaliseQuery, resultCount } from "./search";
import { testMessage } from "../test/testMessage";

const msg = (id: string, patch: Partial<ChatMessage>): ChatMessage => testMessage({ id, ...patch });

const batch = (id: string, files: ChatMessage[], total: number): BatchEntry => ({
  id,
  kind: "batch",
  batchId: id,
  peerId: "p",
  peerName: "P",
  direction: "in",
  ts: files[0]?.ts ?? 0,
  seq: files[0]?.seq ?? 0,
  senderTs: 0,
  total,
  previewFiles: files,
});

const s = { plain: (m: ChatMessage) => (m.rich ? (m.text ?? "").replace(/<[^>]*>/g, "") : (m.text ?? "")), batchLabel: "Batch upload" };

describe("subsequence match", () => {
  test.each([
    ["p d f", "report.pdf", true],
    ["PDF", "report.pdf", true],
    ["fdp", "report.pdf", false],
    ["  ", "anything", true],
    ["", "", true],
    ["rep", "re", false],
    ["bu", "batch upload", true],
    ["中文", "一些中国文字", true],
    ["\t r\ne ", "Red", true],
  ])("%j in %j → %s", (q, cand, want) => {
    expect(isSubsequence(normaliseQuery(q), cand)).toBe(want);
  });
});

describe("filtering entries", () => {
  const pdf = msg("f1", { kind: "file", fileName: "report.pdf", filePath: "/in/x/report.pdf" });
  const jpg = msg("f2", { kind: "file", fileName: "cat.jpg", filePath: "/in/pictures/cat.jpg" });
  const rich = msg("r", { rich: true, text: '<div data-corvane-rich="1"><b>quarterly</b> numbers</div>' });
  const plain = msg("t", { text: "see you tomorrow" });
  const photos = batch("b1", [jpg, msg("f3", { kind: "file", fileName: "dog.jpg", filePath: "/in/dog.jpg" })], 12);
  const entries = [pdf, rich, plain, photos];

  test("files match by name and path, rich texts by their plain text", () => {
    expect(filterEntries(entries, "p d f", s).map((e) => e.id)).toEqual(["f1"]);
    expect(filterEntries(entries, "pictures", s).map((e) => e.id)).toEqual(["b1"]);
    expect(filterEntries(entries, "quarterly numbers", s).map((e) => e.id)).toEqual(["r"]);
    // Markup is not searched.
    expect(filterEntries(entries, "corvane", s)).toEqual([]);
  });

  test("every batch answers to the batch label; a blank query keeps everything", () => {
    const other = batch("b2", [msg("f9", { kind: "file", fileName: "zzz", filePath: "/z" })], 3);
    expect(filterEntries([...entries, other], "bu", s).map((e) => e.id)).toEqual(["b1", "b2"]);
    expect(filterEntries(entries, "   ", s)).toBe(entries);
  });

  test("the count adds a batch's total and one per other entry", () => {
    expect(resultCount(filterEntries(entries, "jpg", s))).toBe(12);
    expect(resultCount(entries)).toBe(15);
    expect(resultCount([])).toBe(0);
  });
});
