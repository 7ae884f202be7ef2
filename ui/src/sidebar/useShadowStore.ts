// The shadow devices, kept in local storage; there is always at least one.

import { useCallback, useState } from "react";
import { commands } from "../bridge/api";
import type { ChatMessage } from "../bridge/types";
import { t } from "../lib/i18nReact";
import { removePref, SHADOW_MESSAGES_PREFIX, SHADOW_PEERS_KEY, writeJson } from "../lib/prefs";
import { cryptoIndex } from "../lib/randomName";
import { pageStorage } from "../lib/storage";
import {
  appendShadowMessage as appendMessage,
  newShadowId,
  parseShadowPeers,
  reorderShadow,
  shadowSenderName,
  type ShadowPeer,
} from "./shadow";

const pick = cryptoIndex(globalThis.crypto);

function load(): ShadowPeer[] {
  const storage = pageStorage();
  let raw: unknown;
  try {
    raw = JSON.parse(storage.getItem(SHADOW_PEERS_KEY) ?? "null");
  } catch {
    raw = null;
  }
  const list = parseShadowPeers(raw);
  if (list) return list;
  const fresh = [{ id: newShadowId(Date.now(), pick), name: "", pinned: false }];
  writeJson(storage, SHADOW_PEERS_KEY, fresh);
  return fresh;
}

function readMessages(id: string): ChatMessage[] {
  try {
    const v = JSON.parse(pageStorage().getItem(SHADOW_MESSAGES_PREFIX + id) ?? "[]") as unknown;
    return Array.isArray(v) ? (v as ChatMessage[]) : [];
  } catch {
    return [];
  }
}

export function useShadowStore(opts: { onDeleted?: (id: string) => void; onMessage?: (m: ChatMessage) => void } = {}) {
  const [shadowPeers, setShadowPeers] = useState<ShadowPeer[]>(load);
  const { onDeleted, onMessage } = opts;

  const store = useCallback((list: ShadowPeer[]) => {
    writeJson(pageStorage(), SHADOW_PEERS_KEY, list);
    setShadowPeers(list);
  }, []);

  const createShadowDevice = useCallback(() => {
    const id = newShadowId(Date.now(), pick);
    const next = [...shadowPeers, { id, name: "", pinned: false }];
    store(next);
    commands.ensurePeerFolder(id, t("sidebar.shadowName", { n: next.length })).catch(() => {});
  }, [shadowPeers, store]);

  const deleteShadowDevice = useCallback(
    (id: string, deleteFolder: boolean) => {
      if (shadowPeers.length <= 1) return;
      if (!shadowPeers.some((s) => s.id === id)) return;
      onDeleted?.(id);
      store(shadowPeers.filter((s) => s.id !== id));
      removePref(pageStorage(), SHADOW_MESSAGES_PREFIX + id);
      if (deleteFolder) commands.deletePeerFolder(id).catch(() => {});
    },
    [shadowPeers, store, onDeleted],
  );

  const reorderShadowDevice = useCallback(
    (id: string, target: string) => {
      const next = reorderShadow(shadowPeers, id, target);
      if (next) store(next);
    },
    [shadowPeers, store],
  );

  const toggleShadowPin = useCallback(
    (id: string) => store(shadowPeers.map((s) => (s.id === id ? { ...s, pinned: !s.pinned } : s))),
    [shadowPeers, store],
  );

  const appendShadowMessage = useCallback(
    (msg: ChatMessage) => {
      writeJson(pageStorage(), SHADOW_MESSAGES_PREFIX + msg.peerId, appendMessage(readMessages(msg.peerId), msg));
      onMessage?.(msg);
    },
    [onMessage],
  );

  const shadowName = useCallback(
    (id: string, aliases: Record<string, string>) => shadowSenderName(shadowPeers, id, aliases, t),
    [shadowPeers],
  );

  return {
    shadowPeers,
    createShadowDevice,
    deleteShadowDevice,
    reorderShadowDevice,
    toggleShadowPin,
    appendShadowMessage,
    shadowName,
  };
}

export type ShadowStore = ReturnType<typeof useShadowStore>;
