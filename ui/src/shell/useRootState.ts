// The main window's container hook: makes the root state once, mounts the
// core's events on it and reads its stores for the views.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createArrivalRules, createArrivalSound, type ToneContext } from "../bridge/arrivalSound";
import { useBridge } from "../bridge/context";
import { readCapped, RICH_NOTE_MAX_BYTES } from "../chat/bubbles/caches";
import { localFileUrl } from "../chat/tiles/localFile";
import { mountLanDispatcher } from "../bridge/lanEvents";
import { t } from "../lib/i18nReact";
import { readSound } from "../lib/prefs";
import { cryptoIndex } from "../lib/randomName";
import { pageStorage } from "../lib/storage";
import { offlineView, onlineView, trustedView } from "./state/devices";
import { createRoot } from "./state/root";

// A saved rich text's body, read through the page's local-file route.
async function readSavedRichText(path: string): Promise<string> {
  const res = await fetch(localFileUrl(path), { credentials: "same-origin" });
  if (!res.ok) return "";
  return (await readCapped(res, RICH_NOTE_MAX_BYTES)) ?? "";
}

function makeAudio(): ToneContext | null {
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Ctor ? (new Ctor() as unknown as ToneContext) : null;
}

export function useRootState() {
  const { commands, subscriptions } = useBridge();
  const [root] = useState(() =>
    createRoot({
      commands,
      t,
      storage: pageStorage(),
      now: () => Date.now(),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      requestFrame: (cb) => requestAnimationFrame(cb),
      pick: cryptoIndex(globalThis.crypto),
      readRichFile: readSavedRichText,
    }),
  );
  useEffect(() => root.dispose, [root]);

  // The "lan-event" dispatcher, mounted once.
  useEffect(() => {
    const storage = pageStorage();
    const rules = createArrivalRules(() => Date.now());
    const play = createArrivalSound(() => readSound(storage), makeAudio);
    const mounted = mountLanDispatcher(subscriptions, {
      callbacks: () => root.lanCallbacks,
      shouldSound: rules.shouldPlay,
      playSound: play,
    });
    return mounted.unmount;
  }, [root, subscriptions]);

  useEffect(() => void root.session.loadConfig(), [root]);

  const session = useSyncExternalStore(root.session.subscribe, root.session.get);
  const devices = useSyncExternalStore(root.devices.subscribe, root.devices.get);
  const trustSnap = useSyncExternalStore(root.trustState.subscribe, root.trustState.get);
  const library = useSyncExternalStore(root.library.subscribe, root.library.get);
  const notices = useSyncExternalStore(root.notices.subscribe, root.notices.get);
  const toast = useSyncExternalStore(root.toasts.subscribe, root.toasts.get);

  const peers = useMemo(() => onlineView(devices), [devices]);
  const trustedPeers = useMemo(() => trustedView(trustSnap.trustedPeers, devices.aliases), [trustSnap.trustedPeers, devices.aliases]);
  const offline = useMemo(() => offlineView(devices), [devices]);

  return {
    root,
    ...session,
    peers,
    rawPeers: devices.peers,
    aliases: devices.aliases,
    toast,
    notices,
    favorites: library.favorites,
    notes: library.notes,
    trustedPeers,
    trustPairing: trustSnap.trustPairing,
    trustIncoming: trustSnap.trustIncoming,
    offline,
    trust: root.trust,
    conversation: root.conversation,
    start: root.session.start,
    refreshPeers: root.refreshPeers,
    setDeviceAlias: root.setDeviceAlias,
    showToast: root.showToast,
    pushSystemNotice: root.notices.push,
    clearSystemNotices: root.notices.clear,
    deleteOfflineConversation: root.deleteOfflineConversation,
    reloadFavorites: root.library.reloadFavorites,
    openDownloadDir: root.session.openDownloadDir,
    setDownloadDir: root.session.setDownloadDir,
    setNickname: root.session.setNickname,
    resetApp: root.session.resetApp,
  };
}

export type RootState = ReturnType<typeof useRootState>;
