// A neutral manual note for the tests; tests override what they look at.

import type { Note } from "../bridge/types";

export const testNote = (id: string, fields: Partial<Note> = {}): Note => ({
  id,
  title: "",
  content: id,
  originalContent: "",
  color: "gray",
  sortIndex: 0,
  source: "manual",
  sourceName: "",
  sourceMessageId: null,
  createdAt: 1,
  ...fields,
});
