// The devices: who is online, the newest message of every device this one
// has talked with (the offline list) and the names the user gave them.

import type { ChatMessage, PeerInfo, TrustedPeer } from "../../bridge/types";
import { createStore } from "../../lib/store";
import { isShadowId } from "../../sidebar/shadow";

export interface DevicesValues {
  peers: PeerInfo[];
  latest: Record<string, ChatMessage>;
  aliases: Record<string, string>;
}

export interface OfflineDevice {
  id: string;
  name: string;
}

// The newest message of a device replaces the older one.
export function newer(a: ChatMessage | undefined, b: ChatMessage): boolean {
  if (!a) return true;
  if (b.id === a.id) return true;
  return b.ts > a.ts || (b.ts === a.ts && b.seq >= a.seq);
}

export function rememberInto(cur: Record<string, ChatMessage>, list: ChatMessage[]): Record<string, ChatMessage> {
  let next = cur;
  for (const m of list) {
    if (!m || typeof m.peerId !== "string" || !m.peerId) continue;
    if (!newer(next[m.peerId], m)) continue;
    if (next === cur) next = { ...cur };
    next[m.peerId] = m;
  }
  return next;
}

const without = <T>(map: Record<string, T>, id: string): Record<string, T> => {
  const next = { ...map };
  delete next[id];
  return next;
};

// Aliases replace names everywhere the views look.
export const aliased = (aliases: Record<string, string>, id: string, name: string) => aliases[id] || name;

export function onlineView(v: DevicesValues): PeerInfo[] {
  return v.peers.map((p) => ({ ...p, nickname: aliased(v.aliases, p.id, p.nickname) }));
}

export function trustedView(list: TrustedPeer[], aliases: Record<string, string>): TrustedPeer[] {
  return list.map((p) => ({ ...p, nickname: aliased(aliases, p.id, p.nickname) }));
}

// Devices talked with that are not online now; local-only devices have a
// list of their own.
export function offlineView(v: DevicesValues): OfflineDevice[] {
  const onlineIds = new Set(v.peers.map((p) => p.id));
  return Object.values(v.latest)
    .filter((m) => !onlineIds.has(m.peerId) && !isShadowId(m.peerId))
    .map((m) => ({ id: m.peerId, name: aliased(v.aliases, m.peerId, m.peerName ?? "") }));
}

export interface DevicesDeps {
  aliases: Record<string, string>;
  saveAliases: (aliases: Record<string, string>) => void;
}

export function createDevices(deps: DevicesDeps) {
  const store = createStore<DevicesValues>({ peers: [], latest: {}, aliases: deps.aliases });
  // Counts "peers-updated" events: a peer list asked for before the newest
  // event is older than what that event brought, and must not replace it.
  let peerEvents = 0;
  const patch = (p: Partial<DevicesValues>) => store.set((cur) => ({ ...cur, ...p }));
  const asList = (list: unknown) => (Array.isArray(list) ? (list as PeerInfo[]) : []);

  return {
    get: store.get,
    subscribe: store.subscribe,
    peersEvent(list: PeerInfo[]) {
      peerEvents += 1;
      patch({ peers: list });
    },
    // A list asked for at `mark` replaces the shown one only if no event
    // came since.
    mark: () => peerEvents,
    setPeersSince(mark: number, list: unknown) {
      if (peerEvents === mark) patch({ peers: asList(list) });
    },
    async loadPeers(getPeers: () => Promise<unknown>) {
      const mark = peerEvents;
      const list = await getPeers();
      if (peerEvents === mark) patch({ peers: asList(list) });
    },
    rememberMessages(list: ChatMessage[]) {
      const latest = rememberInto(store.get().latest, list);
      if (latest !== store.get().latest) patch({ latest });
    },
    resetLatest(list: ChatMessage[]) {
      patch({ latest: rememberInto({}, list) });
    },
    forget(peerId: string) {
      patch({ latest: without(store.get().latest, peerId) });
    },
    setAlias(id: string, text: string) {
      const trimmed = text.trim();
      const aliases = trimmed ? { ...store.get().aliases, [id]: trimmed } : without(store.get().aliases, id);
      deps.saveAliases(aliases);
      patch({ aliases });
    },
    onlineName: (id: string) => store.get().peers.find((p) => p.id === id)?.nickname ?? null,
  };
}

export type Devices = ReturnType<typeof createDevices>;
