// A neutral message for the tests: an incoming, finished text with nothing
// else set. Tests override what they look at.

import type { ChatMessage } from "../bridge/types";

export const BASE_MESSAGE: ChatMessage = {
  id: "m",
  peerId: "p",
  peerName: "P",
  direction: "in",
  kind: "text",
  text: null,
  fileName: null,
  fileSize: null,
  filePath: null,
  status: "done",
  ts: 1,
  seq: 1,
  senderTs: 1,
  errorMessage: null,
  favorited: false,
  rich: false,
  transferred: 0,
  durationMs: 0,
  batchId: null,
};

export const testMessage = (fields: Partial<ChatMessage> = {}): ChatMessage => ({ ...BASE_MESSAGE, ...fields });
