// The main window's container hook: makes the root state once, mounts the
// core's events on it and reads its stores for the views.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createArrivalRules, createArrivalSound, type ToneContext } from "../bridge/arrivalSound";
import { useBridge } from "../bridge/context";
import { readCapped, RICH_NOTE_MAX_BYTES } from "../chat/bubbles/caches";
import { localFileUrl } from "../chat/tiles/localFile";
import { mountLanDispatcher } from "../bridge/lanEvents";
import { t } from "../lib/i18nReact";
import { readAccessAlert, readSound } from "../lib/prefs";
import { runAttention } from "../remote/attention";
import { cryptoIndex } from "../lib/randomName";
import { pageStorage } from "../lib/storage";
import { offlineView, onlineView, trustedView } from "./state/devices";
import { createPin } from "./state/pin";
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
  const { commands, subscriptions, shell } = useBridge();
  // One pin state for the title bar and the attention sequence.
  const [pin] = useState(() => createPin(shell.window));
  const [root] = useState(() => {
    // One audio context for every alert.
    const alertTone = createArrivalSound(() => true, makeAudio);
    return createRoot({
      commands,
      t,
      storage: pageStorage(),
      now: () => Date.now(),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      requestFrame: (cb) => requestAnimationFrame(cb),
      pick: cryptoIndex(globalThis.crypto),
      readRichFile: readSavedRichText,
      alertIncoming: () => {
        const storage = pageStorage();
        void runAttention({
          win: shell.window,
          holdOnTop: pin.hold,
          soundOn: () => readSound(storage),
          alertOn: () => readAccessAlert(storage),
          playSound: alertTone,
          sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
        });
      },
      clearAlert: () => void shell.window.requestUserAttention(null).catch(() => {}),
      releaseOnTop: () => void pin.release(),
    });
  });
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
    pin,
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
