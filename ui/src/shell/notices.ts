// Per-device system notices shown in the conversation stream.

export const NOTICES_KEPT = 50;

export interface SystemNotice {
  id: string;
  text: string;
  ts: number;
}

export type NoticeMap = Record<string, SystemNotice[]>;

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function noticeId(now: number, pick: (n: number) => number): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += BASE36[pick(36)];
  return `notice-${now}-${tail}`;
}

export function pushNotice(map: NoticeMap, peerId: string, notice: SystemNotice): NoticeMap {
  const list = [...(map[peerId] ?? []), notice];
  return { ...map, [peerId]: list.length > NOTICES_KEPT ? list.slice(list.length - NOTICES_KEPT) : list };
}

export function clearNotices(map: NoticeMap, peerId: string): NoticeMap {
  if (!(peerId in map)) return map;
  const next = { ...map };
  delete next[peerId];
  return next;
}
