// Loaded messages and batch summaries become the entries of the stream.

import type { ChatMessage } from "../../bridge/types";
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

export function groupEntries(messages: ChatMessage[], _summaries: Record<string, BatchSummary>): StreamEntry[] {
  return messages;
}
