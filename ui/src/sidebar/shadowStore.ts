// The shadow devices, kept in local storage; there is always at least one.
// Framework-free; the main shell reads it through useShadowStore.

import type { Commands } from "../bridge/commands";
import type { ChatMessage } from "../bridge/types";
import type { Translate } from "../lib/i18n";
import { removePref, SHADOW_MESSAGES_PREFIX, SHADOW_PEERS_KEY, writeJson, type StorageLike } from "../lib/prefs";
import { createStore } from "../lib/store";
import { appendShadowMessage as appendMessage, newShadowId, parseShadowPeers, reorderShadow, shadowSenderName, type ShadowPeer } from "./shadow";

export interface ShadowDeps {
  storage: StorageLike;
  commands: Pick<Commands, "ensurePeerFolder" | "deletePeerFolder">;
  t: Translate;
  now: () => number;
  pick: (n: number) => number;
  onDeleted?: (id: string) => void;
}

function load(deps: ShadowDeps): ShadowPeer[] {
  let raw: unknown;
  try {
    raw = JSON.parse(deps.storage.getItem(SHADOW_PEERS_KEY) ?? "null");
  } catch {
    raw = null;
  }
  const list = parseShadowPeers(raw);
  if (list) return list;
  const fresh = [{ id: newShadowId(deps.now(), deps.pick), name: "", pinned: false }];
  writeJson(deps.storage, SHADOW_PEERS_KEY, fresh);
  return fresh;
}

export function readShadowMessages(storage: StorageLike, id: string): ChatMessage[] {
  try {
    const v = JSON.parse(storage.getItem(SHADOW_MESSAGES_PREFIX + id) ?? "[]") as unknown;
    return Array.isArray(v) ? (v as ChatMessage[]) : [];
  } catch {
    return [];
  }
}

export function createShadowStore(deps: ShadowDeps) {
  const { storage, commands, t } = deps;
  const store = createStore<ShadowPeer[]>(load(deps));
  const save = (list: ShadowPeer[]) => {
    writeJson(storage, SHADOW_PEERS_KEY, list);
    store.set(list);
  };
  return {
    get: store.get,
    subscribe: store.subscribe,
    createShadowDevice() {
      const id = newShadowId(deps.now(), deps.pick);
      const next = [...store.get(), { id, name: "", pinned: false }];
      save(next);
      commands.ensurePeerFolder(id, t("sidebar.shadowName", { n: next.length })).catch(() => {});
    },
    deleteShadowDevice(id: string, deleteFolder: boolean) {
      const list = store.get();
      if (list.length <= 1) return;
      if (!list.some((s) => s.id === id)) return;
      deps.onDeleted?.(id);
      save(list.filter((s) => s.id !== id));
      removePref(storage, SHADOW_MESSAGES_PREFIX + id);
      if (deleteFolder) commands.deletePeerFolder(id).catch(() => {});
    },
    reorderShadowDevice(id: string, target: string) {
      const next = reorderShadow(store.get(), id, target);
      if (next) save(next);
    },
    toggleShadowPin: (id: string) => save(store.get().map((s) => (s.id === id ? { ...s, pinned: !s.pinned } : s))),
    appendShadowMessage(msg: ChatMessage) {
      writeJson(storage, SHADOW_MESSAGES_PREFIX + msg.peerId, appendMessage(readShadowMessages(storage, msg.peerId), msg));
    },
    shadowName: (id: string, aliases: Record<string, string>) => shadowSenderName(store.get(), id, aliases, t),
  };
}

export type ShadowDevices = ReturnType<typeof createShadowStore>;
