// The root state of the main window: the start of the application, the
// devices, the trust state, aliases, toasts and system notices.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { commands, subscriptions } from "../bridge/api";
import { createArrivalRules, createArrivalSound, type ToneContext } from "../bridge/arrivalSound";
import { mountLanDispatcher, type LanCallbacks } from "../bridge/lanEvents";
import type { ChatMessage, Note, PeerInfo, SelfInfo, TrustedPeer } from "../bridge/types";
import { t } from "../lib/i18nReact";
import { ALIASES_KEY, readAliases, readSound, SHADOW_MESSAGES_PREFIX, writeJson } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import { isShadowId } from "../sidebar/shadow";
import { createTrust, type TrustSnapshot } from "../sidebar/trust";
import { clearNotices, noticeId, pushNotice, type NoticeMap } from "./notices";
import { cryptoIndex } from "../lib/randomName";
import { createConversation, groupByPeer } from "../chat/conversation";

export const TOAST_MS = 3_200;

export const errorText = (err: unknown): string =>
  typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err);

function makeAudio(): ToneContext | null {
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Ctor ? (new Ctor() as unknown as ToneContext) : null;
}

// The newest message of a device replaces the older one.
function newer(a: ChatMessage | undefined, b: ChatMessage): boolean {
  if (!a) return true;
  if (b.id === a.id) return true;
  return b.ts > a.ts || (b.ts === a.ts && b.seq >= a.seq);
}

export function useRootState() {
  const storage = pageStorage();
  const [self, setSelf] = useState<SelfInfo | null>(null);
  const [peers, setPeers] = useState<PeerInfo[]>([]);
  // Counts "peers-updated" events: a peer list asked for before the newest
  // event is older than what that event brought, and must not replace it.
  const peerEvents = useRef(0);
  const [prefill, setPrefill] = useState("");
  const [prefillDownloadDir, setPrefillDownloadDir] = useState("");
  const [configReady, setConfigReady] = useState(false);
  const [starting, setStarting] = useState(false);
  const [aliases, setAliases] = useState<Record<string, string>>(() => readAliases(storage));
  const [toast, setToast] = useState<{ text: string; serial: number } | null>(null);
  const [notices, setNotices] = useState<NoticeMap>({});
  const [latest, setLatest] = useState<Record<string, ChatMessage>>({});
  const [favorites, setFavorites] = useState<ChatMessage[]>([]);
  const [notes, setNotes] = useState<Note[]>([]);
  const [dragging, setDragging] = useState(false);
  const startingRef = useRef(false);
  const autoStarted = useRef(false);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showToast = useCallback((text: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToast((cur) => ({ text, serial: (cur?.serial ?? 0) + 1 }));
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);

  // Names the core should get with a level change: what this device knows.
  const peersRef = useRef(peers);
  peersRef.current = peers;
  const selfRef = useRef(self);
  selfRef.current = self;
  const latestRef = useRef(latest);
  latestRef.current = latest;

  const [trustSnap, setTrustSnap] = useState<TrustSnapshot>({ trustedPeers: [], trustPairing: null, trustIncoming: null });
  const trustSnapRef = useRef(trustSnap);
  trustSnapRef.current = trustSnap;
  const trust = useMemo(
    () =>
      createTrust({
        commands,
        t,
        toast: (text) => showToast(text),
        knownName: (id) =>
          peersRef.current.find((p) => p.id === id)?.nickname ||
          trustSnapRef.current.trustedPeers.find((p) => p.id === id)?.nickname ||
          latestRef.current[id]?.peerName ||
          null,
        onChange: setTrustSnap,
      }),
    [showToast],
  );
  useEffect(() => () => trust.dispose(), [trust]);

  // The conversations, created once for the window.
  const conversation = useMemo(
    () =>
      createConversation({
        commands,
        toast: (text) => showToast(text),
        errorText,
        translate: (key) => t(key),
        now: () => Date.now(),
        requestFrame: (cb) => requestAnimationFrame(cb),
        onNoticesCleared: (peerId) => setNotices((cur) => clearNotices(cur, peerId)),
        shadowMessages: (id) => {
          try {
            const v = JSON.parse(storage.getItem(SHADOW_MESSAGES_PREFIX + id) ?? "[]") as unknown;
            return Array.isArray(v) ? (v as ChatMessage[]) : [];
          } catch {
            return [];
          }
        },
        setShadowMessages: (id, list) => writeJson(storage, SHADOW_MESSAGES_PREFIX + id, list),
      }),
    [showToast, storage],
  );

  const rememberMessages = useCallback((list: ChatMessage[]) => {
    setLatest((cur) => {
      let next = cur;
      for (const m of list) {
        if (!m || typeof m.peerId !== "string" || !m.peerId) continue;
        if (!newer(next[m.peerId], m)) continue;
        if (next === cur) next = { ...cur };
        next[m.peerId] = m;
      }
      return next;
    });
  }, []);

  // The "lan-event" dispatcher, mounted once; it always calls these.
  const callbacks = useRef<LanCallbacks>({});
  callbacks.current = {
    onPeers: (list) => {
      peerEvents.current += 1;
      setPeers(list);
    },
    onIncoming: (m) => {
      rememberMessages([m]);
      conversation.handleIncoming(m);
    },
    onIncomingBatch: (list) => {
      rememberMessages(list);
      conversation.handleIncomingBatch(list);
    },
    onRemoved: conversation.handleRemoved,
    onRemovedMany: conversation.handleRemovedMany,
    onBatchRemoved: conversation.handleBatchRemoved,
    onTransfer: conversation.handleTransfer,
    onCleared: (p) => {
      conversation.handleCleared(p);
      setLatest((cur) => {
        const next = { ...cur };
        delete next[p.peerId];
        return next;
      });
      if (Array.isArray(p.messages)) rememberMessages(p.messages);
    },
    onToast: showToast,
    onTrustRequest: trust.handleTrustRequest,
    onTrustResult: trust.handleTrustResult,
    onTrustCancel: trust.handleTrustCancel,
    onTrustRevoked: trust.handleTrustRevoked,
    onDragging: setDragging,
  };
  useEffect(() => {
    const rules = createArrivalRules(() => Date.now());
    const play = createArrivalSound(() => readSound(storage), makeAudio);
    const mounted = mountLanDispatcher(subscriptions, {
      callbacks: () => callbacks.current,
      shouldSound: rules.shouldPlay,
      playSound: play,
    });
    return mounted.unmount;
  }, [storage]);

  const start = useCallback(
    async (nickname: string, downloadDir?: string) => {
      if (startingRef.current) return;
      startingRef.current = true;
      setStarting(true);
      // What is being started shows again on the setup screen if it fails.
      setPrefill(nickname.trim());
      if (downloadDir !== undefined) setPrefillDownloadDir(downloadDir);
      try {
        const info = await commands.startApp(nickname, downloadDir ?? null);
        const eventsBefore = peerEvents.current;
        const [peerList, summaries, favs, trusted, noteList] = await Promise.all([
          commands.getPeers(),
          commands.getHistorySummaries(),
          commands.getFavoriteFiles(),
          commands.getTrustedPeers(),
          commands.getNotes(),
        ]);
        if (peerEvents.current === eventsBefore) setPeers(Array.isArray(peerList) ? peerList : []);
        setLatest({});
        rememberMessages(Array.isArray(summaries) ? summaries : []);
        conversation.setByPeer(groupByPeer(Array.isArray(summaries) ? summaries : []));
        setFavorites(Array.isArray(favs) ? favs : []);
        setNotes(Array.isArray(noteList) ? noteList : []);
        trust.setTrustedPeers(trusted);
        setSelf(info);
      } catch (err) {
        showToast(errorText(err));
      } finally {
        startingRef.current = false;
        setStarting(false);
      }
    },
    [rememberMessages, showToast, trust, conversation],
  );

  useEffect(() => {
    commands.getConfig().then(
      (cfg) => {
        const nick = typeof cfg?.nickname === "string" ? cfg.nickname.trim() : "";
        setPrefill(nick);
        setPrefillDownloadDir(typeof cfg?.downloadDir === "string" ? cfg.downloadDir : "");
        setConfigReady(true);
        if (nick && !autoStarted.current) {
          autoStarted.current = true;
          void start(nick);
        }
      },
      () => setConfigReady(true),
    );
    // Once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const refreshPeers = useCallback(async () => {
    try {
      const eventsBefore = peerEvents.current;
      const list = await commands.getPeers();
      if (peerEvents.current === eventsBefore) setPeers(Array.isArray(list) ? list : []);
      showToast(t("status.rescanDone"));
    } catch (err) {
      showToast(errorText(err));
    }
  }, [showToast]);

  const setDeviceAlias = useCallback(
    (id: string, text: string) => {
      const trimmed = text.trim();
      setAliases((cur) => {
        const next = { ...cur };
        if (trimmed) next[id] = trimmed;
        else delete next[id];
        writeJson(storage, ALIASES_KEY, next);
        return next;
      });
      showToast(t("status.aliasSaved"));
    },
    [showToast, storage],
  );

  const pick = useMemo(() => cryptoIndex(globalThis.crypto), []);
  const pushSystemNotice = useCallback(
    (peerId: string, text: string) => {
      const now = Date.now();
      setNotices((cur) => pushNotice(cur, peerId, { id: noticeId(now, pick), text, ts: now }));
    },
    [pick],
  );
  const clearSystemNotices = useCallback((peerId: string) => setNotices((cur) => clearNotices(cur, peerId)), []);

  const deleteOfflineConversation = useCallback(
    async (peerId: string, deleteFolder: boolean) => {
      try {
        await commands.clearMessages(peerId, false);
        setLatest((cur) => {
          const next = { ...cur };
          delete next[peerId];
          return next;
        });
        if (deleteFolder) await commands.deletePeerFolder(peerId).catch(() => {});
        showToast(t("status.offlineChatDeleted"));
      } catch (err) {
        showToast(errorText(err));
      }
    },
    [showToast],
  );

  // The start module's operations for the settings page.
  const openDownloadDir = useCallback(async () => {
    if (!selfRef.current) return;
    try {
      await commands.openPath(selfRef.current.downloadDir);
    } catch {
      showToast(t("status.receiveDirMissing"));
    }
  }, [showToast]);

  // Failures go to the caller (the settings page shows them).
  const setDownloadDir = useCallback(
    async (path: string) => {
      setSelf(await commands.setDownloadDir(path));
      showToast(t("status.receiveDirUpdated"));
    },
    [showToast],
  );
  const setNickname = useCallback(
    async (nickname: string) => {
      setSelf(await commands.setNickname(nickname));
      showToast(t("status.nicknameUpdated"));
    },
    [showToast],
  );
  const resetApp = useCallback(async () => {
    try {
      await commands.resetApp();
    } catch (err) {
      showToast(errorText(err));
    }
  }, [showToast]);

  const reloadFavorites = useCallback(async () => {
    try {
      const favs = await commands.getFavoriteFiles();
      setFavorites(Array.isArray(favs) ? favs : []);
    } catch (err) {
      showToast(errorText(err));
    }
  }, [showToast]);

  // Aliases replace names everywhere the views look.
  const alias = useCallback((id: string, name: string) => aliases[id] || name, [aliases]);
  const onlineView = useMemo(() => peers.map((p) => ({ ...p, nickname: alias(p.id, p.nickname) })), [peers, alias]);
  const trustedView = useMemo<TrustedPeer[]>(
    () => trustSnap.trustedPeers.map((p) => ({ ...p, nickname: alias(p.id, p.nickname) })),
    [trustSnap.trustedPeers, alias],
  );
  const offlineView = useMemo(() => {
    const onlineIds = new Set(peers.map((p) => p.id));
    return Object.values(latest)
      .filter((m) => !onlineIds.has(m.peerId) && !isShadowId(m.peerId))
      .map((m) => ({ id: m.peerId, name: alias(m.peerId, m.peerName ?? "") }));
  }, [latest, peers, alias]);

  return {
    self,
    peers: onlineView,
    rawPeers: peers,
    prefill,
    prefillDownloadDir,
    configReady,
    starting,
    aliases,
    toast,
    notices,
    favorites,
    notes,
    dragging,
    trustedPeers: trustedView,
    trustPairing: trustSnap.trustPairing,
    trustIncoming: trustSnap.trustIncoming,
    offline: offlineView,
    trust,
    conversation,
    start,
    refreshPeers,
    setDeviceAlias,
    showToast,
    pushSystemNotice,
    clearSystemNotices,
    deleteOfflineConversation,
    reloadFavorites,
    openDownloadDir,
    setDownloadDir,
    setNickname,
    resetApp,
  };
}

export type RootState = ReturnType<typeof useRootState>;
