// The system notices of every device, shown in its conversation stream.

import { createStore } from "../../lib/store";
import { clearNotices, noticeId, pushNotice, type NoticeMap } from "../notices";

export function createNoticeBoard(deps: { now: () => number; pick: (n: number) => number }) {
  const store = createStore<NoticeMap>({});
  return {
    get: store.get,
    subscribe: store.subscribe,
    push(peerId: string, text: string) {
      const now = deps.now();
      store.set((cur) => pushNotice(cur, peerId, { id: noticeId(now, deps.pick), text, ts: now }));
    },
    clear: (peerId: string) => store.set((cur) => clearNotices(cur, peerId)),
  };
}

export type NoticeBoard = ReturnType<typeof createNoticeBoard>;
