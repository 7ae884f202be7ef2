// What the composer's favourites popover lists and sends.

import type { ChatMessage, Note } from "../../bridge/types";
import { isRich, isSavedRichTextFile, plainText } from "../richText";

export const PAGE = 30;
export const MORE_WITHIN_PX = 24;

// Favourite files, without the rich texts saved as HTML files.
export const favoriteFiles = (favorites: readonly ChatMessage[]) =>
  favorites.filter((m) => m.kind === "file" && !isSavedRichTextFile(m.fileName));

export function noteDisplayTitle(n: Note): string {
  if (n.title && n.title.trim()) return n.title;
  const text = isRich(n.content) ? plainText(n.content, "") : (n.content ?? "");
  const line = text.split(/\r?\n/).find((l) => l.trim() !== "");
  return line ? line.trim() : "";
}

const norm = (q: string) => q.trim().toLowerCase();

export function filterFiles(files: readonly ChatMessage[], query: string): ChatMessage[] {
  const q = norm(query);
  return q ? files.filter((m) => (m.fileName ?? "").toLowerCase().includes(q)) : [...files];
}

export function filterNotes(notes: readonly Note[], query: string): Note[] {
  const q = norm(query);
  if (!q) return [...notes];
  return notes.filter((n) => [n.title ?? "", noteDisplayTitle(n), n.sourceName ?? ""].join(" ").toLowerCase().includes(q));
}

// A note sent again goes out as a text message of its own.
export function noteMessage(n: Note): ChatMessage {
  return {
    id: `note-${n.id}`,
    peerId: "",
    peerName: "",
    direction: "out",
    kind: "text",
    text: n.content,
    fileName: null,
    fileSize: null,
    filePath: null,
    status: "done",
    ts: n.createdAt,
    seq: 0,
    senderTs: n.createdAt,
    errorMessage: null,
    favorited: false,
    rich: isRich(n.content),
    transferred: 0,
    durationMs: 0,
    batchId: null,
  };
}
