// The decisions behind the message look, kept apart from the components so
// that they can be checked case by case: video links, durations, text-file
// preview lines, clamping and footer thresholds, and which presentation a
// file message gets.

import type { ChatMessage } from "../../bridge/types";
import { extensionOf, fileKind } from "../../lib/fileKinds";
import { linkify } from "../links";
import { isSavedRichTextFile } from "../richText";

export const CLAMP_PX = 200;
// A few pixels of slack, so that a text just at the clamp is not cut for nothing.
export const OVERFLOW_PX = 202;
export const FADE_PX = 32;
export const COUNTER_ABOVE = 200;
export const FOOTER_ACTIONS_ABOVE = 100;
export const MIN_BUBBLE_WIDTH = 240;
export const MAX_BUBBLE_SHARE = 0.8;
export const RICH_CARD_WIDTH = 340;
export const LINK_CARD_WIDTH = 320;
export const RICH_NOTE_TITLE_MAX = 80;
export const TEXT_PREVIEW_BYTES = 8192;
export const TEXT_PREVIEW_LINES = 5;

// Links of the two video sites whose previews the core fetches.
export function isVideoLink(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  const within = (domain: string) => host === domain || host.endsWith(`.${domain}`);
  return host === "b23.tv" || within("bilibili.com") || within("douyin.com") || host.endsWith("iesdouyin.com");
}

// The first link of a plain text that points at one of the video sites.
export function firstVideoLink(text: string): string | null {
  for (const s of linkify(text)) if (s.url && isVideoLink(s.url)) return s.url;
  return null;
}

// "m:ss", or "h:mm:ss" from one hour; empty for nothing or zero.
export function durationText(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  const total = Math.round(seconds);
  if (total <= 0) return "";
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// The lines a text-file card shows of the file's first bytes.
export function textPreviewLines(raw: string | null | undefined): string[] {
  if (typeof raw !== "string") return [];
  const lines = raw
    .replace(/\uFFFD/g, "")
    .split(/\r\n|\r|\n/)
    // eslint-disable-next-line no-control-regex -- control characters are what this strips
    .map((l) => l.replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g, "").trim())
    .filter((l) => l !== "");
  if (lines.length <= TEXT_PREVIEW_LINES) return lines;
  const kept = lines.slice(0, TEXT_PREVIEW_LINES);
  kept[TEXT_PREVIEW_LINES - 1] += "…";
  return kept;
}

export interface FooterParts {
  // Counter of characters.
  counter: boolean;
  // Copy, send on, favourite, recall.
  actions: boolean;
  // "Show more" / "Collapse".
  toggle: boolean;
}

// What the footer of a text bubble holds, from the text's length in UTF-16
// code units and its measured full height.
export function footerParts(length: number, rich: boolean, fullHeight: number): FooterParts {
  return {
    counter: length > COUNTER_ABOVE,
    actions: !rich && length > FOOTER_ACTIONS_ABOVE,
    toggle: fullHeight > OVERFLOW_PX,
  };
}

export const isOverflowing = (fullHeight: number) => fullHeight > OVERFLOW_PX;

// Width while the user drags the handle: the start width moved by the
// pointer (mirrored for outgoing bubbles, whose handle is on the left), kept
// between the minimum and 80 % of the row.
export function resizedWidth(startWidth: number, dx: number, outgoing: boolean, rowWidth: number): number {
  const max = Math.max(MIN_BUBBLE_WIDTH, Math.round(rowWidth * MAX_BUBBLE_SHARE));
  const w = startWidth + (outgoing ? -dx : dx);
  return Math.min(max, Math.max(MIN_BUBBLE_WIDTH, w));
}

export type FilePresentation = "image" | "video" | "media" | "textFile" | "richNote" | "transfer";

export function filePresentation(
  m: Pick<ChatMessage, "fileName" | "filePath" | "status">,
  missing: boolean,
  imageFailed: boolean,
): FilePresentation {
  const available = !!m.filePath && !missing;
  const kind = fileKind(m.fileName);
  const richNote = isSavedRichTextFile(m.fileName);
  if (available) {
    if (kind === "image" && !imageFailed) return "image";
    if (kind === "video") return "video";
    if (kind === "image" || kind === "audio") return "media";
    if (m.fileName && extensionOf(m.fileName) === "txt" && m.status === "done" && !richNote) return "textFile";
  }
  if (richNote) return "richNote";
  return "transfer";
}
