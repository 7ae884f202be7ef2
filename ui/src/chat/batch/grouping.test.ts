import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import type { BatchSummary } from "../conversation";
import { resizeBounds, resizedWidth } from "./BatchCard";
import { dialogStatus } from "./BatchDialog";
import { parseBatchPage } from "./useBatchPages";
import { batchGrid, favoriteToggle, fileRuns, groupEntries, isBatchEntry, tileBadge, transferPercent, type StreamEntry } from "./grouping";
import { testMessage } from "../../test/testMessage";

let seq = 0;
const file = (over: Partial<ChatMessage> = {}): ChatMessage => {
  seq += 1;
  return testMessage({
    id: `m${seq}`, kind: "file", fileName: `f${seq}.txt`, fileSize: 10, filePath: `/d/f${seq}.txt`,
    ts: seq * 1000, seq, senderTs: seq * 1000, transferred: 10, ...over,
  });
};
const text = (over: Partial<ChatMessage> = {}) => file({ kind: "text", text: "hi", fileName: null, filePath: null, fileSize: null, ...over });
const batch = (n: number, batchId = "b1", over: Partial<ChatMessage> = {}) => Array.from({ length: n }, () => file({ batchId, ...over }));
const BIG = 150 * 1024 * 1024;

const shape = (entries: StreamEntry[]) =>
  entries.map((e) => (isBatchEntry(e) ? `batch:${e.total}/${e.previewFiles.length}` : e.kind));

describe("grouping of the loaded messages", () => {
  it.each<[string, () => [ChatMessage[], Record<string, BatchSummary>], string[]]>([
    ["two files of a batch make one card", () => [[text(), ...batch(2)], {}], ["text", "batch:2/2"]],
    ["ten files", () => [batch(10), {}], ["batch:10/10"]],
    ["twelve files, a text between them", () => { const b = batch(12); return [[...b.slice(0, 5), text(), ...b.slice(5)], {}]; }, ["batch:12/12", "text"]],
    ["one file of a batch is a single row", () => [batch(1), {}], ["file"]],
    ["files without batch stay single", () => [[file(), file()], {}], ["file", "file"]],
    ["a large file stands alone", () => [[...batch(2), file({ batchId: "b1", fileSize: BIG })], {}], ["batch:2/2", "file"]],
    ["a large file next to one small one leaves a single row", () => [[file({ batchId: "b1", fileSize: BIG }), file({ batchId: "b1" })], {}], ["file", "file"]],
    ["two batches", () => [[...batch(3, "a"), ...batch(2, "b")], {}], ["batch:3/3", "batch:2/2"]],
  ])("%s", (_name, make, expected) => {
    const [messages, summaries] = make();
    expect(shape(groupEntries(messages, summaries))).toEqual(expected);
  });

  it("a summary brings the core's previews and total when the first files are not loaded", () => {
    const all = batch(100, "big");
    const loaded = all.slice(95);
    const summaries = { big: { batchId: "big", total: 100, previewFiles: all.slice(0, 40) } };
    const [entry] = groupEntries(loaded, summaries);
    expect(isBatchEntry(entry)).toBe(true);
    if (!isBatchEntry(entry)) return;
    expect(entry.total).toBe(100);
    expect(entry.previewFiles.map((m) => m.id)).toEqual(all.slice(0, 40).map((m) => m.id));
    expect(entry.id).toBe("batch:big");
    expect([entry.peerId, entry.ts, entry.seq]).toEqual([all[0].peerId, all[0].ts, all[0].seq]);
  });

  it("a large file in the summary is left out of the card and its count", () => {
    const small = batch(3, "x");
    const big = file({ batchId: "x", fileSize: BIG });
    const summaries = { x: { batchId: "x", total: 4, previewFiles: [small[0], big, small[1], small[2]] } };
    const out = groupEntries([...small, big], summaries);
    expect(shape(out)).toEqual(["batch:3/3", "file"]);
  });

  it("a summary of total 1 falls back to the loaded members", () => {
    const b = batch(2, "y");
    expect(shape(groupEntries(b, { y: { batchId: "y", total: 1, previewFiles: [b[0]] } }))).toEqual(["batch:2/1"]);
  });
});

describe("grid and more cell", () => {
  it.each([
    [2, 2, null],
    [9, 9, null],
    [10, 8, { minis: 2, extra: 0 }],
    [12, 8, { minis: 3, extra: 1 }],
    [30, 8, { minis: 3, extra: 19 }],
  ])("%i files → %i tiles", (n, tiles, more) => {
    const g = batchGrid({ total: n, previewFiles: batch(Math.min(n, 40)) });
    expect(g.tiles.length).toBe(tiles);
    expect(g.more && { minis: g.more.minis.length, extra: g.more.extra }).toEqual(more);
  });
  it("counts the rest beyond the loaded previews", () => {
    const g = batchGrid({ total: 500, previewFiles: batch(40) });
    expect(g.more?.extra).toBe(489);
  });
});

describe("tile badge", () => {
  it.each<[string, Partial<ChatMessage>, boolean, ReturnType<typeof tileBadge>]>([
    ["missing wins", { status: "failed" }, true, { kind: "missing" }],
    ["failed", { status: "failed" }, false, { kind: "failed" }],
    ["sending", { status: "sending", fileSize: 200, transferred: 67 }, false, { kind: "percent", value: 34 }],
    ["paused over size", { status: "paused", fileSize: 10, transferred: 11 }, false, { kind: "percent", value: 100 }],
    ["receiving size 0", { status: "receiving", fileSize: 0, transferred: 0 }, false, { kind: "percent", value: 0 }],
    ["done", { status: "done" }, false, null],
  ])("%s", (_n, over, missing, expected) => expect(tileBadge(file(over), missing)).toEqual(expected));
  it("a done file without a count is complete", () => expect(transferPercent(file({ fileSize: 50, transferred: 0, status: "done" }))).toBe(100));
});

describe("batch star", () => {
  it("favourites the rest, then unfavourites all", () => {
    const [a, b, c] = batch(3, "s");
    b.favorited = true;
    const first = favoriteToggle([a, b, c]);
    expect(first).toEqual({ messages: [a, c], favorited: true });
    const all = [a, b, c].map((m) => ({ ...m, favorited: true }));
    expect(favoriteToggle(all)).toEqual({ messages: all, favorited: false });
  });
});

describe("time-based file runs", () => {
  it("joins by batch or by direction within 30 s", () => {
    const a = file({ batchId: "r", ts: 0 });
    const b = file({ batchId: "r", ts: 500_000 });
    const c = file({ ts: 600_000 });
    const d = file({ ts: 630_000 });
    const e = file({ ts: 630_001 + 30_000 });
    const f = file({ ts: 661_000, direction: "out" });
    const g = file({ batchId: "q", ts: 661_000, direction: "out" });
    const runs = fileRuns([a, text(), b, c, d, e, f, g]);
    expect(runs.map((r) => r.map((m) => m.id))).toEqual([[a.id, b.id], [c.id, d.id], [e.id], [f.id], [g.id]]);
  });
});

describe("card resize", () => {
  it.each([
    // start, row, dx, out, expected
    [384, 1000, -100, true, 484],
    [384, 1000, 100, true, 384],
    [384, 1000, 200, false, 500],
    [384, 600, 200, false, 384],
    [300, 500, -100, false, 300],
    [300, 500, 200, false, 300],
  ])("start %i in a row of %i moved %i (out %s) → %i", (start, row, dx, out, expected) => {
    expect(resizedWidth(start, dx, out, resizeBounds(start, row))).toBe(expected);
  });
});

describe("dialog pages and statuses", () => {
  it("reads files and the paths reported gone", () => {
    const f = file({});
    expect(parseBatchPage({ files: [f, null], metas: [{ path: "/a", exists: false }, { path: "/b", exists: true }, { path: "", exists: false }], total: 30, hasMore: true })).toEqual({
      files: [f], missing: ["/a"], total: 30, hasMore: true,
    });
    expect(parseBatchPage(null)).toEqual({ files: [], missing: [], total: null, hasMore: true });
  });
  it.each<[Partial<ChatMessage>, boolean, string | null]>([
    [{ status: "done" }, false, null],
    [{ status: "done" }, true, "chat.fileExpired"],
    [{ status: "done", filePath: null }, false, "chat.completed"],
    [{ status: "failed" }, false, "chat.failed"],
    [{ status: "paused" }, false, "chat.transferPaused"],
    [{ status: "sending", direction: "out" }, false, "chat.sendingLabel"],
    [{ status: "receiving" }, false, "chat.receivingLabel"],
  ])("%o missing %s → %s", (over, missing, key) => {
    expect(dialogStatus(file(over), missing)).toBe(key);
  });
});
