// The search of the open conversation: a query matches a candidate when its
// letters occur in the candidate in order, white space in the query ignored.

import type { ChatMessage } from "../bridge/types";
import { isBatchEntry, type StreamEntry } from "./batch/grouping";

export const normaliseQuery = (query: string) => query.toLowerCase().replace(/\s+/g, "");

// `query` is already normalised; the empty query matches everything.
export function isSubsequence(query: string, candidate: string): boolean {
  if (!query) return true;
  const hay = candidate.toLowerCase();
  let at = 0;
  for (const ch of query) {
    const found = hay.indexOf(ch, at);
    if (found < 0) return false;
    at = found + ch.length;
  }
  return true;
}

export interface SearchText {
  // Plain text of a rich message.
  plain: (m: ChatMessage) => string;
  // The translated label every batch answers to.
  batchLabel: string;
}

export function messageCandidate(m: ChatMessage, plain: (m: ChatMessage) => string): string {
  if (m.kind === "file") return `${m.fileName ?? ""} ${m.filePath ?? ""}`;
  return plain(m);
}

export function entryMatches(e: StreamEntry, query: string, s: SearchText): boolean {
  if (isBatchEntry(e)) {
    if (isSubsequence(query, s.batchLabel)) return true;
    return e.previewFiles.some((f) => isSubsequence(query, messageCandidate(f, s.plain)));
  }
  return isSubsequence(query, messageCandidate(e, s.plain));
}

export function filterEntries(entries: StreamEntry[], rawQuery: string, s: SearchText): StreamEntry[] {
  const query = normaliseQuery(rawQuery);
  if (!query) return entries;
  return entries.filter((e) => entryMatches(e, query, s));
}

// A batch counts with every file it holds.
export const resultCount = (entries: StreamEntry[]) => entries.reduce((n, e) => n + (isBatchEntry(e) ? e.total : 1), 0);
