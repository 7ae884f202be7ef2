// What the device groups and the search list hold, in which order.

import type { ChatMessage, PeerInfo, TrustedPeer } from "../bridge/types";
import { deviceCode } from "../lib/format";

export type GroupName = "shadow" | "trusted" | "stranger";

export interface OfflineConversation {
  id: string;
  name: string;
}

export interface DeviceRowData {
  id: string;
  name: string;
  level: number;
  online: boolean;
  peer: PeerInfo | null;
  platform: string;
}

export function guessPlatform(id: string): string {
  return /^[0-9]{6,12}$/.test(id) ? "android" : "windows";
}

export const unreadText = (n: number) => (n > 99 ? "99+" : String(n));

const matches = (k: string, texts: (string | null | undefined)[]) =>
  k === "" || texts.some((s) => typeof s === "string" && s.toLowerCase().includes(k));

export const normalizeKeyword = (keyword: string) => keyword.trim().toLowerCase();

// Stable sort by each id's place in the stored order; ids not in it last.
export function byManualOrder<T extends { id: string }>(list: T[], order: string[]): T[] {
  if (order.length === 0) return [...list];
  const pos = new Map<string, number>();
  order.forEach((id, i) => {
    if (!pos.has(id)) pos.set(id, i);
  });
  const rank = (id: string) => pos.get(id) ?? Number.MAX_SAFE_INTEGER;
  return [...list].sort((a, b) => rank(a.id) - rank(b.id));
}

const onlineFirst = <T extends { online: boolean }>(list: T[]) =>
  [...list].sort((a, b) => Number(b.online) - Number(a.online));

// The stored order after a row of one group was dragged to a new place.
export function orderAfterDrag(groupIds: string[], stored: string[]): string[] {
  const inGroup = new Set(groupIds);
  return [...groupIds, ...stored.filter((id) => !inGroup.has(id))];
}

export function offlineConversations(
  summaries: ChatMessage[],
  online: PeerInfo[],
  isShadow: (id: string) => boolean,
): OfflineConversation[] {
  const onlineIds = new Set(online.map((p) => p.id));
  const seen = new Map<string, OfflineConversation>();
  for (const m of summaries) {
    if (!m || typeof m.peerId !== "string" || m.peerId === "") continue;
    if (onlineIds.has(m.peerId) || isShadow(m.peerId)) continue;
    seen.set(m.peerId, { id: m.peerId, name: m.peerName ?? "" });
  }
  return [...seen.values()];
}

export interface GroupInputs {
  trusted: TrustedPeer[];
  online: PeerInfo[];
  offline: OfflineConversation[];
  keyword: string;
  order: string[];
}

export function trustedGroup({ trusted, online, keyword, order }: GroupInputs): DeviceRowData[] {
  const k = normalizeKeyword(keyword);
  const byId = new Map(online.map((p) => [p.id, p]));
  const rows = trusted
    .filter((tp) => matches(k, [tp.nickname, tp.id, deviceCode(tp.id)]))
    .map((tp): DeviceRowData => {
      const peer = byId.get(tp.id) ?? null;
      return {
        id: tp.id,
        name: tp.nickname,
        level: tp.level,
        online: !!peer,
        peer,
        platform: peer?.platform || guessPlatform(tp.id),
      };
    });
  // Three stable sorts, each keeping the order of the one before among equals.
  const byLevel = [...rows].sort((a, b) => b.level - a.level);
  return onlineFirst(byManualOrder(byLevel, order));
}

export function strangerGroup({ trusted, online, offline, keyword, order }: GroupInputs): DeviceRowData[] {
  const k = normalizeKeyword(keyword);
  const trustedIds = new Set(trusted.map((tp) => tp.id));
  const onlineRows = online
    .filter((p) => !trustedIds.has(p.id) && matches(k, [p.nickname, p.ip, deviceCode(p.id)]))
    .map((p): DeviceRowData => ({ id: p.id, name: p.nickname, level: 0, online: true, peer: p, platform: p.platform }));
  const onlineIds = new Set(online.map((p) => p.id));
  const offlineRows = offline
    .filter((c) => !trustedIds.has(c.id) && !onlineIds.has(c.id) && matches(k, [c.name, c.id, deviceCode(c.id)]))
    .map((c): DeviceRowData => ({
      id: c.id,
      name: c.name,
      level: 0,
      online: false,
      peer: null,
      platform: guessPlatform(c.id),
    }));
  return onlineFirst(byManualOrder([...onlineRows, ...offlineRows], order));
}

export interface SearchResult {
  id: string;
  name: string;
  // A translation key (with no params) or a literal address.
  detail: { key: string } | { text: string };
  group: GroupName;
}

export interface SearchInputs {
  shadows: { id: string; name: string }[]; // display names, in shown order
  trusted: TrustedPeer[];
  online: PeerInfo[];
  offline: OfflineConversation[];
  // Display names (aliases) by id.
  aliases: Record<string, string>;
  keyword: string;
}

export function searchResults(input: SearchInputs): SearchResult[] {
  const k = normalizeKeyword(input.keyword);
  if (k === "") return [];
  const out: SearchResult[] = [];
  const taken = new Set<string>();
  const add = (r: SearchResult) => {
    if (taken.has(r.id)) return;
    taken.add(r.id);
    out.push(r);
  };
  const onlineById = new Map(input.online.map((p) => [p.id, p]));
  const display = (id: string, fallback: string) => input.aliases[id] || fallback;

  for (const s of input.shadows) {
    if (matches(k, [s.name, s.id, deviceCode(s.id)])) {
      add({ id: s.id, name: s.name, detail: { key: "sidebar.shadowDevices" }, group: "shadow" });
    }
  }
  for (const tp of input.trusted) {
    const peer = onlineById.get(tp.id);
    const name = display(tp.id, tp.nickname);
    if (matches(k, [name, tp.nickname, peer?.ip, tp.id, deviceCode(tp.id)])) {
      add({
        id: tp.id,
        name,
        detail: peer ? { text: `${peer.ip}:${peer.port}` } : { key: "sidebar.offline" },
        group: "trusted",
      });
    }
  }
  const trustedIds = new Set(input.trusted.map((tp) => tp.id));
  for (const p of input.online) {
    if (trustedIds.has(p.id)) continue;
    const name = display(p.id, p.nickname);
    if (matches(k, [name, p.nickname, p.ip, p.id, deviceCode(p.id)])) {
      add({ id: p.id, name, detail: { text: `${p.ip}:${p.port}` }, group: "stranger" });
    }
  }
  for (const c of input.offline) {
    const name = display(c.id, c.name);
    if (matches(k, [name, c.name, c.id, deviceCode(c.id)])) {
      add({ id: c.id, name, detail: { key: "sidebar.offline" }, group: "stranger" });
    }
  }
  return out;
}

const RICH_TEXT_FILE = /^(rich text|富文本)-[0-9]+( \([0-9]+\))?\.html?$/i;

export const isRichTextFileName = (name: string | null | undefined) => !!name && RICH_TEXT_FILE.test(name);

export function favoriteFileCount(favorites: ChatMessage[]): number {
  return favorites.filter((m) => m.kind === "file" && !isRichTextFileName(m.fileName)).length;
}

// Paths of an internal drag: the app's own list type, else the plain text as
// one path.
export function droppedPaths(json: string | null | undefined, plain: string | null | undefined): string[] {
  if (json) {
    try {
      const v = JSON.parse(json) as unknown;
      if (Array.isArray(v)) return v.filter((p): p is string => typeof p === "string" && p !== "");
    } catch {
      // Fall back to the plain text.
    }
  }
  const p = (plain ?? "").trim();
  return p ? [p] : [];
}
