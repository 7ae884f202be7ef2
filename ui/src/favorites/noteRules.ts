// The decisions behind the notes panel, apart from its views: colours, the
// plain text of a note, the filtered reorder, what the editor stores and
// which selections may become links.

import type { ChatMessage, Note } from "../bridge/types";
import { noteMessage } from "../chat/composer/favorites";
import { isRich, plainText, RICH_MARKER, richFragment } from "../chat/richText";

export interface NoteColor {
  id: string;
  swatch: string;
  light: string;
  dark: string;
}

export const NOTE_COLORS: readonly NoteColor[] = [
  { id: "gray", swatch: "#8e8e93", light: "#f2f2f7", dark: "#2c2c2e" },
  { id: "blue", swatch: "#007aff", light: "#e8f1ff", dark: "#17283c" },
  { id: "green", swatch: "#34c759", light: "#e6f8ec", dark: "#182f22" },
  { id: "orange", swatch: "#ff9500", light: "#fff1e3", dark: "#352718" },
  { id: "yellow", swatch: "#ffcc00", light: "#fff8d6", dark: "#332c16" },
  { id: "pink", swatch: "#ff2d55", light: "#ffe9ef", dark: "#351a23" },
  { id: "purple", swatch: "#af52de", light: "#f4e9ff", dark: "#2c1f3a" },
  { id: "teal", swatch: "#5ac8fa", light: "#e2f7fc", dark: "#132c34" },
  { id: "indigo", swatch: "#5856d6", light: "#ecebff", dark: "#232247" },
];

export const DEFAULT_COLOR = "gray";
export const NOTE_TITLE_MAX = 120;
// The card body shows this much of a plain note.
export const CARD_TEXT_MAX = 200;

// A colour outside the table is shown and filtered as gray.
export const colorOf = (color: string | null | undefined): string =>
  NOTE_COLORS.some((c) => c.id === color) ? (color as string) : DEFAULT_COLOR;

export const colorLabelKey = (id: string) => `favorite.color.${id}`;

export const notePlainText = (content: string, imagePlaceholder: string): string =>
  isRich(content) ? plainText(content, imagePlaceholder) : content;

export function noteTitleOf(n: Pick<Note, "title" | "content">, imagePlaceholder = ""): string {
  if (n.title && n.title.trim()) return n.title;
  const line = notePlainText(n.content ?? "", imagePlaceholder)
    .split(/\r?\n/)
    .find((l) => l.trim() !== "");
  return line ? line.trim() : "";
}

export function cardText(plain: string): string {
  if (plain.length <= CARD_TEXT_MAX) return plain;
  return `${plain.slice(0, CARD_TEXT_MAX).trimEnd()}…`;
}

export const visibleNotes = (notes: readonly Note[], filter: string): Note[] =>
  filter === "all" ? [...notes] : notes.filter((n) => colorOf(n.color) === filter);

// The full order after the filtered view was rearranged: the places that
// held the view's notes take its new order, every other note stays put.
export function reorderWithinFilter(all: readonly Note[], filter: string, viewOrder: readonly string[]): string[] {
  if (filter === "all") return [...viewOrder];
  const next = [...viewOrder];
  return all.map((n) => (colorOf(n.color) === filter ? (next.shift() ?? n.id) : n.id));
}

// A note as a message record for the preview; sending again uses the
// composer's form (its own id and direction).
export function noteAsMessage(n: Note, forSending = false): ChatMessage {
  const sent = noteMessage(n);
  return forSending ? sent : { ...sent, id: n.id, direction: "in", favorited: n.source === "message" };
}

const escapeHtml = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

// What the editor opens with: rich content as its sanitised markup; plain
// text one paragraph per line, an empty line as a break.
export function editorHtml(content: string, sanitize: (html: string) => string): string {
  if (!content) return "";
  if (isRich(content)) return sanitize(content);
  return content
    .split(/\r?\n/)
    .map((line) => (line === "" ? "<p><br></p>" : `<p>${escapeHtml(line)}</p>`))
    .join("");
}

const RICH_SELECTOR = "img, a, b, strong, i, em, u, s, strike, del, h1, h2, h3, h4, h5, h6, ul, ol, li, blockquote, pre, code, hr, span[style]";

// What the editor stores: rich markup wrapped in the marker when anything
// in it needs markup, else the trimmed plain text; "" means nothing to save.
export function editorContent(html: string, plain: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (!doc.body.querySelector(RICH_SELECTOR)) return plain.trim();
  // Editing leftovers: the editor's own separators and empty trailing breaks.
  for (const el of Array.from(doc.body.querySelectorAll(".ProseMirror-trailingBreak, .ProseMirror-separator"))) el.remove();
  for (const el of Array.from(doc.body.querySelectorAll("[contenteditable], [draggable]"))) {
    el.removeAttribute("contenteditable");
    el.removeAttribute("draggable");
  }
  const hasText = (doc.body.textContent ?? "").trim() !== "" || !!doc.body.querySelector("img, hr");
  return hasText ? richFragment(doc.body.innerHTML) : "";
}

const WITH_SCHEME = /^[a-z][a-z0-9+.-]*:\/\/\S+$/i;
const BARE_HOST = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}(?:[/?#]\S*)?$/i;

// The address a selection stands for, or null when it is not one.
export function linkTarget(selected: string): string | null {
  const s = selected.trim();
  if (WITH_SCHEME.test(s)) return s;
  if (BARE_HOST.test(s)) return `https://${s}`;
  return null;
}

// The text a favourite message gives its note ("" when none).
export const messageNoteText = (m: Pick<ChatMessage, "kind" | "text">): string => (m.kind === "text" ? (m.text ?? "") : "");

// A saved rich note opens on its own: a complete page around the markup.
export const richHtmlPage = (title: string, sanitizedBody: string) =>
  `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head><body><div ${RICH_MARKER}>${sanitizedBody}</div></body></html>\n`;

// The order while a card is dragged over another: it takes that card's place.
export function moveTo(order: readonly string[], from: string, to: string): string[] {
  const at = order.indexOf(to);
  if (from === to || at < 0 || !order.includes(from)) return [...order];
  const next = order.filter((id) => id !== from);
  next.splice(at, 0, from);
  return next;
}
