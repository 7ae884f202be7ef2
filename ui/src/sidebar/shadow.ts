// Shadow devices: devices that exist only in this front end.

import type { ChatMessage } from "../bridge/types";
import type { Translate } from "../lib/i18n";

export const SHADOW_PREFIX = "shadow-";
export const SHADOW_MESSAGES_KEPT = 500;

export interface ShadowPeer {
  id: string;
  name: string;
  pinned?: boolean;
}

export const isShadowId = (id: string | null | undefined) => typeof id === "string" && id.startsWith(SHADOW_PREFIX);

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newShadowId(now: number, pick: (n: number) => number): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += BASE36[pick(36)];
  return `${SHADOW_PREFIX}${now.toString(36)}${tail}`;
}

// The stored list without its broken entries; null when nothing usable is left.
export function parseShadowPeers(raw: unknown): ShadowPeer[] | null {
  if (!Array.isArray(raw)) return null;
  const out: ShadowPeer[] = [];
  for (const e of raw) {
    if (typeof e !== "object" || e === null || Array.isArray(e)) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== "string" || !isShadowId(r.id)) continue;
    out.push({ id: r.id, name: typeof r.name === "string" ? r.name : "", pinned: r.pinned === true });
  }
  return out.length > 0 ? out : null;
}

// Pinned first, each part in stored order.
export function displayedShadows(list: ShadowPeer[]): ShadowPeer[] {
  return [...list.filter((s) => s.pinned), ...list.filter((s) => !s.pinned)];
}

export function shadowDisplayName(
  peer: ShadowPeer,
  position: number,
  aliases: Record<string, string>,
  t: Translate,
): string {
  return aliases[peer.id] || peer.name || t("sidebar.shadowName", { n: position + 1 });
}

// The sender name of a shadow device's message: by its place in the stored list.
export function shadowSenderName(list: ShadowPeer[], id: string, aliases: Record<string, string>, t: Translate) {
  const i = list.findIndex((s) => s.id === id);
  if (i < 0) return t("status.unknownDevice");
  return shadowDisplayName(list[i], i, aliases, t);
}

// One drag step of the list, as a move for reorderShadow: the first place
// where the new order differs from the shown one holds the device that gave
// way; its target is its neighbour in the new order (the next one when it went
// up, else the previous one).
export function reorderStep(shown: string[], next: string[]): { id: string; target: string } | null {
  const at = shown.findIndex((id, i) => next[i] !== id);
  if (at < 0) return null;
  const id = shown[at];
  const j = next.indexOf(id);
  if (j < 0) return null;
  const target = j < at ? next[j + 1] : next[j - 1];
  if (target === undefined) return null;
  return { id, target };
}

// Takes `id` out and puts it where `target` was. A move across the pinned
// boundary is refused (null).
export function reorderShadow(list: ShadowPeer[], id: string, target: string): ShadowPeer[] | null {
  const from = list.findIndex((s) => s.id === id);
  const to = list.findIndex((s) => s.id === target);
  if (from < 0 || to < 0 || from === to) return null;
  if (!!list[from].pinned !== !!list[to].pinned) return null;
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

export function appendShadowMessage(list: ChatMessage[], msg: ChatMessage): ChatMessage[] {
  const out = [...list, msg];
  return out.length > SHADOW_MESSAGES_KEPT ? out.slice(out.length - SHADOW_MESSAGES_KEPT) : out;
}
