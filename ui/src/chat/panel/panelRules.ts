// The chat panel's rules: the header's buttons, the stream's order of
// entries and notices, the plain text searched and the remote countdown.

import type { ChatMessage } from "../../bridge/types";
import type { ChatActionsVisible } from "../../lib/prefs";
import type { SystemNotice } from "../../shell/notices";
import type { StreamEntry } from "../batch/grouping";
import { isRich, plainText } from "../richText";

export type ActionKey = keyof ChatActionsVisible;

export type StreamItem = { kind: "entry"; entry: StreamEntry; ts: number } | { kind: "notice"; notice: SystemNotice; ts: number };

export function secondsLeft(deadline: number | null | undefined, now: number): number {
  if (!deadline) return 0;
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

// Entries and notices by time; equal times keep their order (the sort is stable).
export function streamItems(entries: StreamEntry[], notices: SystemNotice[]): StreamItem[] {
  const items: StreamItem[] = entries.map((e) => ({ kind: "entry", entry: e, ts: e.ts }));
  for (const n of notices) items.push({ kind: "notice", notice: n, ts: n.ts });
  if (notices.length) items.sort((a, b) => a.ts - b.ts);
  return items;
}

// The plain text of rich messages, worked out once per text.
const plainCache = new Map<string, string>();
export function searchPlain(m: ChatMessage): string {
  const text = m.text ?? "";
  if (!(m.rich || isRich(text))) return text;
  let v = plainCache.get(text);
  if (v === undefined) {
    v = plainText(text, "");
    if (plainCache.size > 2000) plainCache.clear();
    plainCache.set(text, v);
  }
  return v;
}

export type HeaderAction = "shared" | "remote" | "disconnect" | "folder" | "search" | "clear" | "centre";

// The header's buttons, in order, with the ones that cannot be pressed.
export function headerActions(o: {
  trust: number;
  visible: ChatActionsVisible;
  remoteStatus: string | null;
  online: boolean;
  hasMessages: boolean;
}): { shown: HeaderAction[]; disabled: Set<HeaderAction> } {
  const pending = o.remoteStatus === "pending";
  const granted = o.remoteStatus === "granted";
  const full = o.trust >= 2;
  const shown: HeaderAction[] = [];
  const disabled = new Set<HeaderAction>();
  if (full && o.visible.shared) shown.push("shared");
  if (full && (o.visible.remote || pending || granted)) shown.push("remote");
  if (!o.online && !pending && !granted) disabled.add("remote");
  if (granted) shown.push("disconnect");
  if (o.visible.folder) shown.push("folder");
  if (o.visible.search) shown.push("search");
  if (o.visible.clear) shown.push("clear");
  if (!o.hasMessages) disabled.add("clear");
  shown.push("centre");
  return { shown, disabled };
}

// The icon the header's avatar shows: Android devices have numeric ids.
export function peerPlatform(peer: { id: string; platform?: string; shadow?: boolean }): string {
  return peer.shadow ? "" : peer.platform || (/^\d{6,12}$/.test(peer.id) ? "android" : "windows");
}
