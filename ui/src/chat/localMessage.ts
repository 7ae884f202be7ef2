// Messages of local-only devices: made here, never sent.

import type { ChatMessage } from "../bridge/types";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomTail(n: number, pick: (n: number) => number): string {
  let s = "";
  for (let i = 0; i < n; i++) s += BASE36[pick(36)];
  return s;
}

export function localTextMessage(
  peerId: string,
  peerName: string,
  text: string,
  rich: boolean,
  now: number,
  pick: (n: number) => number,
): ChatMessage {
  return {
    id: `shadow-msg-${now.toString(36)}-${randomTail(5, pick)}`,
    peerId,
    peerName,
    direction: "out",
    kind: "text",
    text,
    fileName: null,
    fileSize: null,
    filePath: null,
    status: "done",
    ts: now,
    seq: now,
    senderTs: now,
    errorMessage: null,
    favorited: false,
    rich,
    transferred: 0,
    durationMs: 0,
    batchId: null,
  };
}
