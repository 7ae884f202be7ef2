// The main window's state, made once: every store and how the core's
// events and the start feed them. Framework-free; the window's container
// hook reads it.

import type { Commands } from "../../bridge/commands";
import type { LanCallbacks } from "../../bridge/lanEvents";
import type { ChatMessage } from "../../bridge/types";
import { createConversation, groupByPeer } from "../../chat/conversation";
import type { Translate } from "../../lib/i18n";
import { errorText } from "../../lib/format";
import { ALIASES_KEY, readAliases, SHADOW_MESSAGES_PREFIX, SHADOW_PEERS_KEY, writeJson, type StorageLike } from "../../lib/prefs";
import { createStore } from "../../lib/store";
import { upsertInto } from "../../chat/conversation";
import { createNotes } from "../../favorites/notes";
import { parseShadowPeers } from "../../sidebar/shadow";
import { readShadowMessages } from "../../sidebar/shadowStore";
import { createTrust, type TrustSnapshot } from "../../sidebar/trust";
import { createAccess } from "../../remote/access";
import { createDownloads } from "../../remote/downloads";
import { createDevices } from "./devices";
import { createLibrary } from "./library";
import { createNoticeBoard } from "./noticeBoard";
import { createOpenView } from "./openView";
import { createSession } from "./session";
import { createToasts } from "./toasts";

export interface RootDeps {
  commands: Commands;
  t: Translate;
  storage: StorageLike;
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  requestFrame: (cb: () => void) => unknown;
  pick: (n: number) => number;
  // The body of a saved rich-text file, read through the page.
  readRichFile?: (path: string) => Promise<string>;
  // The owner's attention sequence for an access request, its end, and the
  // return of the window's own pin once no request is pending.
  alertIncoming?: () => void;
  clearAlert?: () => void;
  releaseOnTop?: () => void;
}

const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function createRoot(deps: RootDeps) {
  const { commands, t, storage } = deps;
  const toasts = createToasts(deps);
  const toast = toasts.show;
  const devices = createDevices({ aliases: readAliases(storage), saveAliases: (a) => writeJson(storage, ALIASES_KEY, a) });
  const notices = createNoticeBoard(deps);
  const library = createLibrary({ getFavoriteFiles: commands.getFavoriteFiles, toast, errorText });

  const trustState = createStore<TrustSnapshot>({ trustedPeers: [], trustPairing: null, trustIncoming: null });
  const trust = createTrust({
    commands,
    t,
    toast,
    // Names the core should get with a level change: what this device knows.
    knownName: (id) =>
      devices.onlineName(id) ||
      trustState.get().trustedPeers.find((p) => p.id === id)?.nickname ||
      devices.get().latest[id]?.peerName ||
      null,
    onChange: trustState.set,
  });

  const conversation = createConversation({
    commands,
    toast,
    errorText,
    translate: (key) => t(key),
    now: deps.now,
    requestFrame: deps.requestFrame,
    onNoticesCleared: notices.clear,
    shadowMessages: (id) => readShadowMessages(storage, id),
    setShadowMessages: (id, list) => writeJson(storage, SHADOW_MESSAGES_PREFIX + id, list),
  });

  const shadowIds = (): string[] => {
    try {
      return (parseShadowPeers(JSON.parse(storage.getItem(SHADOW_PEERS_KEY) ?? "null")) ?? []).map((s) => s.id);
    } catch {
      return [];
    }
  };
  const notes = createNotes({
    commands,
    notes: () => library.get().notes,
    setNotes: library.setNotes,
    findMessage(id) {
      const v = conversation.get();
      const pick = (list: ChatMessage[] | undefined) => list?.find((m) => m.id === id);
      return (
        pick(v.chatMessages) ??
        Object.values(v.byPeer).reduce<ChatMessage | undefined>((hit, list) => hit ?? pick(list), undefined) ??
        pick(library.get().favorites) ??
        null
      );
    },
    findShadowMessage(id) {
      for (const sid of shadowIds()) {
        const hit = readShadowMessages(storage, sid).find((m) => m.id === id);
        if (hit) return hit;
      }
      return null;
    },
    writeShadowMessage: (m) =>
      void writeJson(storage, SHADOW_MESSAGES_PREFIX + m.peerId, upsertInto(readShadowMessages(storage, m.peerId), m)),
    mergeMessage: conversation.upsertMessage,
    setFavoriteFile: library.setFavorite,
    reloadFavorites: () => void library.reloadFavorites(),
    readRichFile: (path) => (deps.readRichFile ? deps.readRichFile(path) : Promise.resolve("")),
    toast,
    errorText,
    t: (key) => t(key),
  });

  const session = createSession({
    commands,
    t,
    toast,
    errorText,
    async afterStart() {
      const mark = devices.mark();
      const [peers, summaries, favs, trusted, noteList] = await Promise.all([
        commands.getPeers(),
        commands.getHistorySummaries(),
        commands.getFavoriteFiles(),
        commands.getTrustedPeers(),
        commands.getNotes(),
      ]);
      devices.setPeersSince(mark, peers);
      const list = listOf<ChatMessage>(summaries);
      devices.resetLatest(list);
      conversation.setByPeer(groupByPeer(list));
      library.set(favs, noteList);
      void notes.migrateFavoriteNotes(listOf<ChatMessage>(favs));
      trust.setTrustedPeers(trusted);
    },
  });

  const access = createAccess({
    commands,
    t,
    toast,
    errorText,
    notice: notices.push,
    onlineName: (id) => devices.onlineName(id) || null,
    now: deps.now,
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
    alert: deps.alertIncoming,
    clearAlert: deps.clearAlert,
  });
  let wasIncoming = false;
  access.subscribe(() => {
    const incoming = access.get().accessIncoming !== null;
    if (wasIncoming && !incoming) deps.releaseOnTop?.();
    wasIncoming = incoming;
  });
  const downloads = createDownloads({ commands, t, toast, errorText, now: deps.now });

  const openView = createOpenView({
    openChat: (id) => void conversation.openChat(id),
    closeChat: conversation.closeChat,
    activePeerId: () => conversation.get().activePeerId,
    reloadFavorites: () => void library.reloadFavorites(),
  });

  // What the "lan-event" dispatcher calls.
  const lanCallbacks: LanCallbacks = {
    onPeers: devices.peersEvent,
    onIncoming: (m) => {
      devices.rememberMessages([m]);
      conversation.handleIncoming(m);
    },
    onIncomingBatch: (list) => {
      devices.rememberMessages(list);
      conversation.handleIncomingBatch(list);
    },
    onRemoved: conversation.handleRemoved,
    onRemovedMany: conversation.handleRemovedMany,
    onBatchRemoved: conversation.handleBatchRemoved,
    onTransfer: conversation.handleTransfer,
    onCleared: (p) => {
      conversation.handleCleared(p);
      devices.forget(p.peerId);
      if (Array.isArray(p.messages)) devices.rememberMessages(p.messages);
    },
    onToast: toast,
    onTrustRequest: trust.handleTrustRequest,
    onTrustResult: trust.handleTrustResult,
    onTrustCancel: trust.handleTrustCancel,
    onTrustRevoked: (p) => {
      trust.handleTrustRevoked(p);
      if (p && typeof p.peerId === "string") access.revokePeerAccess(p.peerId);
    },
    onAccessRequest: access.handleAccessRequest,
    onAccessState: access.handleAccessState,
    onAccessShared: access.handleAccessShared,
    onSharedActivity: access.handleSharedActivity,
    onRemoteDownload: downloads.handleRemoteDownload,
    onSharedDownload: downloads.handleSharedDownload,
    onDragging: session.setDragging,
  };

  return {
    toasts,
    devices,
    notices,
    library,
    notes,
    trust,
    trustState,
    conversation,
    session,
    openView,
    access,
    downloads,
    lanCallbacks,
    showToast: toast,
    async refreshPeers() {
      try {
        await devices.loadPeers(commands.getPeers);
        toast(t("status.rescanDone"));
      } catch (err) {
        toast(errorText(err));
      }
    },
    setDeviceAlias(id: string, text: string) {
      devices.setAlias(id, text);
      toast(t("status.aliasSaved"));
    },
    async deleteOfflineConversation(peerId: string, deleteFolder: boolean) {
      try {
        await commands.clearMessages(peerId, false);
        devices.forget(peerId);
        if (deleteFolder) await commands.deletePeerFolder(peerId).catch(() => {});
        toast(t("status.offlineChatDeleted"));
      } catch (err) {
        toast(errorText(err));
      }
    },
    dispose() {
      trust.dispose();
      access.dispose();
    },
  };
}

export type Root = ReturnType<typeof createRoot>;
