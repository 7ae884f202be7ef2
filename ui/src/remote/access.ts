// Remote access in both directions: this device's access to other devices'
// folders (with the request deadline), the incoming request, the devices
// browsing this one and the activity log. Framework-free.

import type { RemoteSelectionItem } from "../bridge/types";
import type { Translate } from "../lib/i18n";
import { createStore } from "../lib/store";
import {
  readAccessRequest,
  readAccessShared,
  readAccessState,
  readActivity,
  readEntries,
  type AccessRequestEvent,
  type RemoteListing,
  type SharedActivity,
} from "./types";

// How long a request or a reselection waits for the owner's answer.
export const ACCESS_REQUEST_MS = 30_000;
// Only the newest activity entries are kept.
export const ACTIVITY_KEPT = 200;

export interface AccessState {
  status: "pending" | "granted";
  roots: string[];
  deadline?: number;
}

export interface RemoteClosed {
  peerId: string;
  status: string;
}

export interface SharedEntry {
  peerName: string;
  roots: string[];
}

export interface AccessSnapshot {
  remoteAccess: Readonly<Record<string, AccessState>>;
  remoteClosed: RemoteClosed | null;
  accessIncoming: AccessRequestEvent | null;
  sharedAccess: Readonly<Record<string, SharedEntry>>;
  sharedActivity: readonly SharedActivity[];
}

export interface AccessCommands {
  startRemoteAccess: (peerId: string) => Promise<unknown>;
  requestRemoteReselect: (peerId: string) => Promise<unknown>;
  stopRemoteAccess: (peerId: string) => Promise<unknown>;
  remoteAccessAlive: (peerId: string) => Promise<unknown>;
  listRemoteAccess: (peerId: string, path: string, enter?: boolean) => Promise<unknown>;
  remoteAccessPreviewUrl: (peerId: string, path: string) => Promise<string>;
  downloadRemoteAccessFile: (peerId: string, path: string, name?: string | null, open?: boolean) => Promise<unknown>;
  downloadRemoteAccessSelection: (peerId: string, items: RemoteSelectionItem[]) => Promise<unknown>;
  prepareRemoteDrag: (peerId: string, items: RemoteSelectionItem[]) => Promise<unknown>;
  startRemoteDownload: (peerId: string, path: string, name?: string | null) => Promise<unknown>;
  respondRemoteAccess: (requestId: string, approved: boolean, roots: string[]) => Promise<unknown>;
  disconnectRemoteAccess: (peerId: string) => Promise<unknown>;
}

export interface AccessDeps {
  commands: AccessCommands;
  t: Translate;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  // A system notice in the device's conversation.
  notice: (peerId: string, text: string) => void;
  // The device's nickname from the online list, if it is there.
  onlineName: (peerId: string) => string | null;
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  // The owner's attention sequence and its end.
  alert?: () => void;
  clearAlert?: () => void;
}

const lastComponent = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function createAccess(deps: AccessDeps) {
  const { commands, t, toast } = deps;
  const store = createStore<AccessSnapshot>({
    remoteAccess: {},
    remoteClosed: null,
    accessIncoming: null,
    sharedAccess: {},
    sharedActivity: [],
  });
  const timers = new Map<string, unknown>();

  const peerName = (id: string) => deps.onlineName(id) || t("app.peerDevice");
  const fail = (err: unknown) => toast(deps.errorText(err));

  function cancelTimer(id: string) {
    const h = timers.get(id);
    if (h === undefined) return;
    deps.clearTimer(h);
    timers.delete(id);
  }

  function setState(id: string, state: AccessState | null) {
    store.set((cur) => {
      const next = { ...cur.remoteAccess };
      if (state) next[id] = state;
      else delete next[id];
      return { ...cur, remoteAccess: next };
    });
  }

  const stateOf = (id: string): AccessState | undefined => store.get().remoteAccess[id];
  const closed = (peerId: string, status: string) => store.set((cur) => ({ ...cur, remoteClosed: { peerId, status } }));

  function armAccessTimeout(id: string, deadline: number) {
    cancelTimer(id);
    const fire = () => {
      timers.delete(id);
      if (stateOf(id)?.status !== "pending") return;
      setState(id, null);
      commands.stopRemoteAccess(id).catch(() => {});
      closed(id, "timeout");
      deps.notice(id, t("status.shareTimeoutNotice"));
      toast(t("status.remoteAccessTimeout"));
    };
    timers.set(id, deps.setTimer(fire, Math.max(0, deadline - deps.now())));
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    armAccessTimeout,

    async startRemoteAccess(id: string) {
      cancelTimer(id);
      const deadline = deps.now() + ACCESS_REQUEST_MS;
      setState(id, { status: "pending", roots: [], deadline });
      try {
        await commands.startRemoteAccess(id);
      } catch (err) {
        setState(id, null);
        fail(err);
        return;
      }
      deps.notice(id, t("status.shareRequestSelfNotice"));
      toast(t("status.remoteAccessRequested", { name: peerName(id) }));
      armAccessTimeout(id, deadline);
    },

    async requestRemoteReselect(id: string) {
      cancelTimer(id);
      try {
        await commands.requestRemoteReselect(id);
      } catch (err) {
        fail(err);
        return;
      }
      const deadline = deps.now() + ACCESS_REQUEST_MS;
      setState(id, { status: "pending", roots: stateOf(id)?.roots ?? [], deadline });
      toast(t("status.reselectRequested", { name: peerName(id) }));
      armAccessTimeout(id, deadline);
    },

    async stopRemoteAccess(id: string) {
      cancelTimer(id);
      const wasGranted = stateOf(id)?.status === "granted";
      setState(id, null);
      await commands.stopRemoteAccess(id).catch(() => {});
      if (wasGranted) deps.notice(id, t("status.shareSelfEndedNotice"));
      toast(t("status.remoteAccessDisconnected"));
    },

    async checkRemoteAccess(id: string) {
      let alive: unknown;
      try {
        alive = await commands.remoteAccessAlive(id);
      } catch {
        return;
      }
      if (alive !== false) return;
      cancelTimer(id);
      setState(id, null);
      closed(id, "revoked");
      deps.notice(id, t("status.shareEndedNotice"));
      toast(t("status.peerEndedRemoteAccess"));
    },

    revokePeerAccess(id: string) {
      cancelTimer(id);
      setState(id, null);
      closed(id, "revoked");
    },

    handleAccessState(payload: unknown) {
      const ev = readAccessState(payload);
      if (!ev) return;
      const id = ev.peerId;
      cancelTimer(id);
      const name = ev.peerName || t("app.peerDevice");
      if (ev.status === "granted") {
        setState(id, { status: "granted", roots: ev.roots ?? [] });
        deps.notice(id, t("status.shareStartedNotice"));
        toast(t("status.accessGrantedToast", { name }));
        return;
      }
      setState(id, null);
      closed(id, ev.status);
      deps.notice(id, t(ev.status === "denied" ? "status.shareDeniedNotice" : "status.shareEndedNotice"));
      if (ev.message) toast(ev.message);
      else if (ev.status === "revoked") toast(t("status.remoteAccessCut", { name }));
      else toast(t(ev.status === "denied" ? "status.remoteAccessDenied" : "status.remoteAccessEnded"));
    },

    clearRemoteClosed: () => store.set((cur) => (cur.remoteClosed ? { ...cur, remoteClosed: null } : cur)),

    // Command wrappers of the explorer.
    async listRemoteAccess(id: string, path: string, enter: boolean): Promise<RemoteListing> {
      const answer = await commands.listRemoteAccess(id, path, enter);
      const listed = typeof answer === "object" && answer && "path" in answer ? String((answer as { path: unknown }).path ?? "") : path;
      return { path: listed, entries: readEntries(answer) };
    },
    remoteAccessPreviewUrl: (id: string, path: string) => commands.remoteAccessPreviewUrl(id, path),
    async downloadRemoteFile(id: string, path: string, name: string, open: boolean): Promise<string | null> {
      try {
        const saved = await commands.downloadRemoteAccessFile(id, path, name, open);
        if (typeof saved !== "string") return null;
        toast(t("status.savedToReceiveDir", { name: lastComponent(saved) }));
        return saved;
      } catch (err) {
        fail(err);
        return null;
      }
    },
    async downloadRemoteSelection(id: string, items: RemoteSelectionItem[]): Promise<string | null> {
      if (items.length === 0) return null;
      try {
        const saved = await commands.downloadRemoteAccessSelection(id, items);
        if (typeof saved !== "string") return null;
        toast(t("status.batchDownloadDone", { name: lastComponent(saved) }));
        return saved;
      } catch (err) {
        fail(err);
        return null;
      }
    },
    async prepareRemoteDrag(id: string, items: RemoteSelectionItem[]): Promise<string[] | null> {
      if (items.length === 0) return null;
      try {
        const paths = await commands.prepareRemoteDrag(id, items);
        return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : null;
      } catch (err) {
        fail(err);
        return null;
      }
    },
    async startRemoteDownload(id: string, path: string, name: string): Promise<string | null> {
      try {
        const dl = await commands.startRemoteDownload(id, path, name);
        return typeof dl === "string" ? dl : null;
      } catch (err) {
        fail(err);
        return null;
      }
    },

    // Owning side.
    handleAccessRequest(payload: unknown) {
      const req = readAccessRequest(payload);
      if (!req) return;
      store.set((cur) => ({ ...cur, accessIncoming: req }));
      deps.alert?.();
      if (!req.reselect) deps.notice(req.from, t("status.shareRequestNotice"));
      const name = req.fromName || t("status.aDevice");
      toast(t(req.reselect ? "status.reselectRequestToast" : "status.accessRequestToast", { name }));
    },

    // None on success, else the error text (the request stays pending).
    async respondAccessRequest(requestId: string, approved: boolean, roots: string[]): Promise<string | null> {
      deps.clearAlert?.();
      try {
        await commands.respondRemoteAccess(requestId, approved, roots);
      } catch (err) {
        const text = deps.errorText(err);
        toast(text);
        return text;
      }
      const pending = store.get().accessIncoming;
      store.set((cur) => ({ ...cur, accessIncoming: null }));
      if (pending && pending.requestId === requestId)
        deps.notice(pending.from, t(approved ? "status.shareStartedNotice" : "status.shareDeniedSelfNotice"));
      toast(approved ? t("status.foldersShared", { n: roots.length }) : t("status.accessDeclined"));
      return null;
    },

    handleAccessShared(payload: unknown) {
      const ev = readAccessShared(payload);
      if (!ev) return;
      const name = ev.peerName || t("app.peerDevice");
      store.set((cur) => {
        const next = { ...cur.sharedAccess };
        if (ev.status === "active") next[ev.peerId] = { peerName: ev.peerName ?? "", roots: ev.roots ?? [] };
        else delete next[ev.peerId];
        return { ...cur, sharedAccess: next };
      });
      if (ev.status === "active") {
        deps.notice(ev.peerId, t("status.shareStartedNotice"));
        toast(t("status.peerControllingFiles", { name }));
      } else {
        deps.notice(ev.peerId, t("status.shareEndedNotice"));
        toast(t("status.peerAccessDisconnected", { name }));
      }
    },

    handleSharedActivity(payload: unknown) {
      const entry = readActivity(payload);
      if (!entry) return;
      store.set((cur) => ({ ...cur, sharedActivity: [...cur.sharedActivity, entry].slice(-ACTIVITY_KEPT) }));
    },

    async disconnectSharedAccess(id: string) {
      try {
        await commands.disconnectRemoteAccess(id);
        deps.notice(id, t("status.shareSelfEndedNotice"));
      } catch (err) {
        fail(err);
      }
    },

    dispose() {
      for (const h of timers.values()) deps.clearTimer(h);
      timers.clear();
    },
  };
}

export type Access = ReturnType<typeof createAccess>;
