// The composer's rules that need no view: its height, when the rich input
// counts as empty, and what one press of send sends.

import { richMessage } from "../richText";

export const MIN_HEIGHT = 120;
export const DEFAULT_HEIGHT = 262;
export const MAX_HEIGHT = 360;

export const maxHeight = (innerHeight: number) => Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, 0.6 * innerHeight));

// The height kept within the window's maximum (a resize, or the start).
export const fitHeight = (height: number, innerHeight: number) => Math.min(height, maxHeight(innerHeight));

// Dragging the top edge up makes the composer taller.
export function dragHeight(startHeight: number, startY: number, y: number, innerHeight: number): number {
  const h = startHeight + (startY - y);
  return Math.max(MIN_HEIGHT, Math.min(h, maxHeight(innerHeight)));
}

export const resetHeight = (innerHeight: number) => Math.min(DEFAULT_HEIGHT, maxHeight(innerHeight));

const MEDIA = "img, hr, table, video, iframe";
const ONLY_BREAKS = /^(?:\s|<br\s*\/?>|<div>\s*<br\s*\/?>\s*<\/div>)*$/i;

export interface RichState {
  // The input holds nothing worth keeping and is to be emptied completely.
  empty: boolean;
  hasContent: boolean;
}

// The visible text without one trailing line break.
function visibleText(el: HTMLElement): string {
  const raw = typeof el.innerText === "string" ? el.innerText : (el.textContent ?? "");
  return raw.endsWith("\n") ? raw.slice(0, -1) : raw;
}

export function richState(el: HTMLElement): RichState {
  const text = visibleText(el);
  const media = el.querySelector(MEDIA) !== null;
  const empty = text === "" && !media && ONLY_BREAKS.test(el.innerHTML);
  return { empty, hasContent: media || text.trim() !== "" };
}

export interface SendInput {
  preparing: boolean;
  rich: boolean;
  richHtml: string;
  richHasContent: boolean;
  plain: string;
  pending: readonly { path: string }[];
}

export interface SendPlan {
  text: { text: string; rich: boolean } | null;
  files: string[] | null;
  clearRich: boolean;
  clearPlain: boolean;
}

// HTML with no picture, rule, table, video or frame and no visible text.
function blankHtml(html: string): boolean {
  if (/<(?:img|hr|table|video|iframe)\b/i.test(html)) return false;
  return html.replace(/<[^>]*>/g, "").replace(/&nbsp;/gi, " ").trim() === "";
}

export const canSendText = (s: Pick<SendInput, "preparing" | "rich" | "richHasContent" | "plain">) =>
  !s.preparing && (s.rich ? s.richHasContent : s.plain.trim() !== "");
export const canSendFiles = (s: Pick<SendInput, "preparing" | "pending">) => !s.preparing && s.pending.length > 0;

// Everything one press sends: the text first, then the pending files. Nothing
// while a paste, drop or pick is still being prepared.
export function planSend(s: SendInput): SendPlan | null {
  if (s.preparing) return null;
  const plan: SendPlan = { text: null, files: null, clearRich: false, clearPlain: false };
  if (s.rich) {
    if (s.richHasContent && !blankHtml(s.richHtml)) {
      plan.text = { text: richMessage(s.richHtml), rich: true };
      plan.clearRich = true;
    }
  } else {
    const v = s.plain.trim();
    if (v) {
      plan.text = { text: v, rich: false };
      plan.clearPlain = true;
    }
  }
  if (s.pending.length) plan.files = s.pending.map((e) => e.path);
  return plan;
}

// Carries a plan out: the text goes before the files.
export function sendPlanned(plan: SendPlan, send: { text: (text: string, rich: boolean) => void; files: (paths: string[]) => void }) {
  if (plan.text) send.text(plan.text.text, plan.text.rich);
  if (plan.files) send.files(plan.files);
}
