// Loaded messages and batch summaries become the entries of the stream: files
// sent together show as one batch entry in place of their first file.

import type { ChatMessage } from "../../bridge/types";
import { isLargeFile } from "../../lib/fileKinds";
import type { BatchSummary } from "../conversation";

export interface BatchEntry {
  id: string;
  kind: "batch";
  batchId: string;
  peerId: string;
  peerName: string;
  direction: ChatMessage["direction"];
  ts: number;
  seq: number;
  senderTs: number;
  total: number;
  previewFiles: ChatMessage[];
}

export type StreamEntry = ChatMessage | BatchEntry;

export const isBatchEntry = (e: StreamEntry): e is BatchEntry => e.kind === "batch";

export const BATCH_PREVIEWS = 40;
export const GRID_CELLS = 9;
export const RUN_GAP_MS = 30_000;

const large = (m: ChatMessage) => isLargeFile(m);

export function groupEntries(messages: ChatMessage[], summaries: Record<string, BatchSummary>): StreamEntry[] {
  // Members of each batch among the loaded messages, in message order.
  const members = new Map<string, ChatMessage[]>();
  const largeIds = new Map<string, Set<string>>();
  for (const m of messages) {
    if (m.kind !== "file" || !m.batchId) continue;
    if (large(m)) {
      let s = largeIds.get(m.batchId);
      if (!s) largeIds.set(m.batchId, (s = new Set()));
      s.add(m.id);
      continue;
    }
    const list = members.get(m.batchId);
    if (list) list.push(m);
    else members.set(m.batchId, [m]);
  }

  const out: StreamEntry[] = [];
  const done = new Set<string>();
  for (const m of messages) {
    if (m.kind !== "file" || !m.batchId || large(m)) {
      out.push(m);
      continue;
    }
    if (done.has(m.batchId)) continue;
    done.add(m.batchId);
    const loaded = members.get(m.batchId) ?? [];
    const summary = summaries[m.batchId];
    let previews: ChatMessage[];
    let total: number;
    if (summary && summary.previewFiles.length > 0) {
      // A large file stands alone with its own card, so it is neither shown
      // nor counted in the batch.
      const bigOnes = new Set(largeIds.get(m.batchId));
      for (const p of summary.previewFiles) if (large(p)) bigOnes.add(p.id);
      previews = summary.previewFiles.filter((p) => !large(p));
      total = summary.total > 1 ? summary.total - bigOnes.size : loaded.length;
    } else {
      previews = loaded.slice(0, BATCH_PREVIEWS);
      total = summary && summary.total > 1 ? summary.total - (largeIds.get(m.batchId)?.size ?? 0) : loaded.length;
    }
    if (total <= 1 || previews.length === 0) {
      out.push(m);
      continue;
    }
    const first = previews[0];
    out.push({
      id: `batch:${m.batchId}`,
      kind: "batch",
      batchId: m.batchId,
      peerId: first.peerId,
      peerName: first.peerName,
      direction: first.direction,
      ts: first.ts,
      seq: first.seq,
      senderTs: first.senderTs,
      total: Math.max(total, previews.length),
      previewFiles: previews,
    });
  }
  return out;
}

// Files of a list in runs: one batch, or unbatched files of one direction
// sent within 30 s of each other.
export function fileRuns(messages: ChatMessage[]): ChatMessage[][] {
  const runs: ChatMessage[][] = [];
  let run: ChatMessage[] | null = null;
  for (const m of messages) {
    if (m.kind !== "file") continue;
    const last: ChatMessage | undefined = run ? run[run.length - 1] : undefined;
    const joins =
      !!last &&
      ((!!m.batchId && m.batchId === last.batchId) ||
        (!m.batchId && !last.batchId && m.direction === last.direction && Math.abs(m.ts - last.ts) <= RUN_GAP_MS));
    if (joins) run!.push(m);
    else runs.push((run = [m]));
  }
  return runs;
}

export interface BatchGrid {
  tiles: ChatMessage[];
  // The "more" cell: up to three small previews and the count of the rest.
  more: { minis: ChatMessage[]; extra: number } | null;
}

export function batchGrid(entry: Pick<BatchEntry, "total" | "previewFiles">): BatchGrid {
  const p = entry.previewFiles;
  if (entry.total <= GRID_CELLS) return { tiles: p.slice(0, GRID_CELLS), more: null };
  return { tiles: p.slice(0, GRID_CELLS - 1), more: { minis: p.slice(8, 11), extra: Math.max(0, entry.total - 11) } };
}

export function transferPercent(m: ChatMessage): number {
  const size = m.fileSize ?? 0;
  if (size <= 0) return 0;
  const moved = typeof m.transferred === "number" && m.transferred > 0 ? m.transferred : m.status === "done" ? size : 0;
  return Math.min(100, Math.round((moved / size) * 100));
}

export type TileBadge = { kind: "missing" } | { kind: "failed" } | { kind: "percent"; value: number } | null;

export function tileBadge(m: ChatMessage, missing: boolean): TileBadge {
  if (missing) return { kind: "missing" };
  if (m.status === "failed") return { kind: "failed" };
  if (m.status === "sending" || m.status === "receiving" || m.status === "paused") return { kind: "percent", value: transferPercent(m) };
  return null;
}

// The batch star: every preview a favourite → unfavourite those; else
// favourite the ones that are not.
export function favoriteToggle(previews: ChatMessage[]): { messages: ChatMessage[]; favorited: boolean } {
  const all = previews.length > 0 && previews.every((m) => m.favorited);
  return all
    ? { messages: previews.filter((m) => m.favorited), favorited: false }
    : { messages: previews.filter((m) => !m.favorited), favorited: true };
}
