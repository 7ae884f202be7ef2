// The two maps of background downloads: this device's downloads from other
// devices' folders and other devices' downloads from this one, with their
// optimistic controls. Framework-free.

import type { Translate } from "../lib/i18n";
import { createStore } from "../lib/store";
import { readProgress, type DownloadProgress } from "./types";

// Two downloads by other devices that start this close together are announced once.
export const PEER_DOWNLOAD_MESSAGE_GAP_MS = 1_200;

export interface DownloadCommands {
  pauseRemoteDownload: (id: string) => Promise<unknown>;
  resumeRemoteDownload: (id: string) => Promise<unknown>;
  cancelRemoteDownload: (id: string) => Promise<unknown>;
  pauseSharedDownload: (id: string) => Promise<unknown>;
  resumeSharedDownload: (id: string) => Promise<unknown>;
  cancelSharedDownload: (id: string) => Promise<unknown>;
}

export interface DownloadsDeps {
  commands: DownloadCommands;
  t: Translate;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  now: () => number;
}

// Maps keep their insertion order, which is the order the tasks first arrived.
export interface DownloadsState {
  remote: ReadonlyMap<string, DownloadProgress>;
  shared: ReadonlyMap<string, DownloadProgress>;
}

type Side = keyof DownloadsState;

export function createDownloads(deps: DownloadsDeps) {
  const { commands, t, toast } = deps;
  const store = createStore<DownloadsState>({ remote: new Map(), shared: new Map() });
  const seenShared = new Set<string>();
  let lastPeerMessage = Number.NEGATIVE_INFINITY;

  const put = (side: Side, p: DownloadProgress) =>
    store.set((cur) => ({ ...cur, [side]: new Map(cur[side]).set(p.id, p) }));

  function setStatus(side: Side, id: string, status: string) {
    const cur = store.get()[side].get(id);
    if (cur) put(side, { ...cur, status });
  }

  async function control(side: Side, id: string, status: string, run: (id: string) => Promise<unknown>) {
    setStatus(side, id, status);
    try {
      await run(id);
    } catch (err) {
      // The status stays as set until the core's next event corrects it.
      toast(deps.errorText(err));
    }
  }

  function dismiss(side: Side, id: string) {
    if (side === "shared") seenShared.delete(id);
    store.set((cur) => {
      if (!cur[side].has(id)) return cur;
      const next = new Map(cur[side]);
      next.delete(id);
      return { ...cur, [side]: next };
    });
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    handleRemoteDownload(payload: unknown) {
      const p = readProgress(payload);
      if (!p) return;
      put("remote", p);
      if (p.status === "done") toast(t("status.downloadDone", { name: p.fileName }));
      else if (p.status === "failed") toast(p.error || t("status.downloadFailed", { name: p.fileName }));
    },
    handleSharedDownload(payload: unknown) {
      const p = readProgress(payload);
      if (!p) return;
      const now = deps.now();
      if (!seenShared.has(p.id) && p.status === "downloading" && now - lastPeerMessage > PEER_DOWNLOAD_MESSAGE_GAP_MS) {
        toast(t("status.peerDownloaded", { name: p.peerName || t("app.peerDevice"), file: p.fileName }));
        lastPeerMessage = now;
      }
      seenShared.add(p.id);
      put("shared", p);
    },
    pauseRemoteDownload: (id: string) => control("remote", id, "paused", commands.pauseRemoteDownload),
    resumeRemoteDownload: (id: string) => control("remote", id, "downloading", commands.resumeRemoteDownload),
    cancelRemoteDownload: (id: string) => control("remote", id, "canceled", commands.cancelRemoteDownload),
    dismissRemoteDownload: (id: string) => dismiss("remote", id),
    pauseSharedDownload: (id: string) => control("shared", id, "paused", commands.pauseSharedDownload),
    resumeSharedDownload: (id: string) => control("shared", id, "downloading", commands.resumeSharedDownload),
    cancelSharedDownload: (id: string) => control("shared", id, "canceled", commands.cancelSharedDownload),
    dismissSharedDownload: (id: string) => dismiss("shared", id),
  };
}

export type Downloads = ReturnType<typeof createDownloads>;

// Controls of one side, as the views take them.
export interface TaskControls {
  pause: (id: string) => void;
  resume: (id: string) => void;
  cancel: (id: string) => void;
  dismiss: (id: string) => void;
}

export const remoteControls = (d: Downloads): TaskControls => ({
  pause: (id) => void d.pauseRemoteDownload(id),
  resume: (id) => void d.resumeRemoteDownload(id),
  cancel: (id) => void d.cancelRemoteDownload(id),
  dismiss: d.dismissRemoteDownload,
});

export const sharedControls = (d: Downloads): TaskControls => ({
  pause: (id) => void d.pauseSharedDownload(id),
  resume: (id) => void d.resumeSharedDownload(id),
  cancel: (id) => void d.cancelSharedDownload(id),
  dismiss: d.dismissSharedDownload,
});

// Percent of a task: received over total, whole, at most 100, 0 without a total.
export function percentOf(p: { received: number; total: number; status: string }): number {
  if (p.status === "done") return 100;
  if (p.total <= 0) return 0;
  return Math.min(100, Math.round((p.received / p.total) * 100));
}

// The dock's badge: tasks still running, "99+" above 99, nothing at 0.
export function badgeText(list: Iterable<{ status: string }>): string {
  let n = 0;
  for (const p of list) if (p.status === "downloading" || p.status === "paused") n++;
  if (n === 0) return "";
  return n > 99 ? "99+" : String(n);
}
