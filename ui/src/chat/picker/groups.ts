// Who the device picker offers, in its three groups.

import type { PeerInfo, TrustedPeer } from "../../bridge/types";
import { guessPlatform, type GroupName, type OfflineConversation } from "../../sidebar/groups";

export interface PickerEntry {
  id: string;
  name: string;
  online: boolean;
  level: number;
  platform: string;
  address: string | null;
  shadow: boolean;
  trustedOffline: boolean;
}

export interface PickerInputs {
  online: PeerInfo[];
  trusted: TrustedPeer[];
  offline: OfflineConversation[];
  // Shadow devices in stored order, names already resolved.
  shadows: { id: string; name: string }[];
}

export type PickerGroups = Record<GroupName, PickerEntry[]>;

export const GROUP_ORDER: GroupName[] = ["shadow", "trusted", "stranger"];

const address = (p: PeerInfo) => `${p.ip}:${p.port}`;

export function pickerGroups({ online, trusted, offline, shadows }: PickerInputs): PickerGroups {
  const shadowIds = new Set(shadows.map((s) => s.id));
  const byId = new Map(online.map((p) => [p.id, p]));
  const trustedIds = new Set(trusted.map((t) => t.id));

  const shadow = shadows.map(
    (s): PickerEntry => ({ id: s.id, name: s.name, online: true, level: 0, platform: "", address: null, shadow: true, trustedOffline: false }),
  );

  const trustedRows = trusted
    .filter((tp) => !shadowIds.has(tp.id))
    .map((tp): PickerEntry => {
      const peer = byId.get(tp.id);
      return {
        id: tp.id,
        name: peer?.nickname || tp.nickname,
        online: !!peer,
        level: tp.level,
        platform: peer?.platform || guessPlatform(tp.id),
        address: peer ? address(peer) : null,
        shadow: false,
        trustedOffline: !peer,
      };
    })
    // Stable: online first, then the higher level, otherwise the trust list's order.
    .sort((a, b) => Number(b.online) - Number(a.online) || b.level - a.level);

  const stranger: PickerEntry[] = [];
  const seen = new Set<string>();
  for (const p of online) {
    if (trustedIds.has(p.id) || shadowIds.has(p.id) || seen.has(p.id)) continue;
    seen.add(p.id);
    stranger.push({ id: p.id, name: p.nickname, online: true, level: 0, platform: p.platform || guessPlatform(p.id), address: address(p), shadow: false, trustedOffline: false });
  }
  for (const c of offline) {
    if (trustedIds.has(c.id) || shadowIds.has(c.id) || byId.has(c.id) || seen.has(c.id)) continue;
    seen.add(c.id);
    stranger.push({ id: c.id, name: c.name, online: false, level: 0, platform: guessPlatform(c.id), address: null, shadow: false, trustedOffline: false });
  }
  return { shadow, trusted: trustedRows, stranger };
}

// A selection keeps the order in which ids were chosen.
export function toggleSelection(selected: string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}
