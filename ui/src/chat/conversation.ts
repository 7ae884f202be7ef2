// The conversation state: every message known per device, the loaded window
// of the open conversation with paging towards older messages, batch
// summaries, unread counts and favourite files. Framework-free; the shell
// subscribes to it.

import type { ChatMessage, MessageStatus, MessagesCleared, TransferProgress } from "../bridge/types";
import { isShadowId } from "../sidebar/shadow";

export const PAGE_SIZE = 30;
export const BATCH_PREVIEW_MAX = 40;

export interface BatchSummary {
  batchId: string;
  total: number;
  previewFiles: ChatMessage[];
}

export interface HistoryPage {
  messages: ChatMessage[];
  batches: BatchSummary[];
  hasMore: boolean;
}

export interface ConversationValues {
  byPeer: Record<string, ChatMessage[]>;
  chatMessages: ChatMessage[];
  hasMore: boolean;
  loadingMore: boolean;
  favoriteFiles: ChatMessage[];
  batchFiles: Record<string, BatchSummary>;
  activePeerId: string | null;
  unread: Record<string, number>;
}

export interface ConversationCommands {
  getHistoryPage: (peerId: string, beforeId: string | null, limit: number) => Promise<unknown>;
  deleteMessage: (id: string, peerId: string, recall: boolean) => Promise<unknown>;
  deleteMessages: (ids: string[], peerId: string, recall: boolean) => Promise<unknown>;
  deleteBatch: (batchId: string, recall: boolean) => Promise<unknown>;
  clearMessages: (peerId: string, keepFavorite: boolean) => Promise<ChatMessage[]>;
  deletePeerFolder: (peerId: string) => Promise<unknown>;
  getFavoriteFiles: () => Promise<ChatMessage[]>;
  scanFileStatuses: () => Promise<ChatMessage[]>;
}

export interface ConversationDeps {
  commands: ConversationCommands;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  translate: (key: string) => string;
  now: () => number;
  requestFrame: (cb: () => void) => unknown;
  // The local-only devices' stored messages.
  shadowMessages?: (peerId: string) => ChatMessage[];
  setShadowMessages?: (peerId: string, list: ChatMessage[]) => void;
  onNoticesCleared?: (peerId: string) => void;
  onDropRequestCleared?: () => void;
}

const FINAL: ReadonlySet<MessageStatus> = new Set(["done", "failed"]);
const isFinal = (s: MessageStatus | undefined) => s !== undefined && FINAL.has(s);

export function compareMessages(a: ChatMessage, b: ChatMessage): number {
  return (a.seq ?? 0) - (b.seq ?? 0) || (a.ts ?? 0) - (b.ts ?? 0);
}

const sorted = (list: ChatMessage[]) => [...list].sort(compareMessages);

export function upsertInto(list: ChatMessage[], msg: ChatMessage): ChatMessage[] {
  const next = [...list];
  const i = next.findIndex((m) => m.id === msg.id);
  if (i >= 0) next[i] = { ...next[i], ...msg };
  else next.push(msg);
  return sorted(next);
}

export function mergeInto(list: ChatMessage[], msgs: ChatMessage[]): ChatMessage[] {
  if (msgs.length === 0) return list;
  const index = new Map(list.map((m) => [m.id, m] as const));
  for (const m of msgs) {
    const old = index.get(m.id);
    index.set(m.id, old ? { ...old, ...m } : m);
  }
  return sorted([...index.values()]);
}

// A late snapshot must not turn a finished message back into an older state;
// a finished record may still replace a finished one (it carries the path).
function freshOnly(current: ChatMessage[], msgs: ChatMessage[]): ChatMessage[] {
  const status = new Map(current.map((m) => [m.id, m.status] as const));
  return msgs.filter((m) => !(isFinal(status.get(m.id)) && !isFinal(m.status)));
}

function asPage(raw: unknown): HistoryPage {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const batches = Array.isArray(r.batches) ? (r.batches as BatchSummary[]) : [];
  return {
    messages: Array.isArray(r.messages) ? (r.messages as ChatMessage[]) : [],
    batches: batches.filter((b) => b && typeof b.batchId === "string" && Array.isArray(b.previewFiles)),
    hasMore: r.hasMore === true,
  };
}

export function createConversation(deps: ConversationDeps) {
  const startTs = deps.now();
  const judged = new Set<string>();
  let requested: string | null = null;
  let paging = false;
  // A device opened while another's page was still loading gets its newest
  // page once that request ends.
  let freshAfter: string | null = null;
  const registry = new Map<string, Map<string, ChatMessage>>();
  const pendingTransfers = new Map<string, TransferProgress>();
  let frameScheduled = false;

  let values: ConversationValues = {
    byPeer: {},
    chatMessages: [],
    hasMore: false,
    loadingMore: false,
    favoriteFiles: [],
    batchFiles: {},
    activePeerId: null,
    unread: {},
  };
  const listeners = new Set<() => void>();

  function set(patch: Partial<ConversationValues>) {
    values = { ...values, ...patch };
    for (const l of listeners) l();
  }

  function fail(err: unknown) {
    deps.toast(deps.errorText(err));
  }

  function resetBatches() {
    registry.clear();
    return {} as Record<string, BatchSummary>;
  }

  function registerBatches(msgs: ChatMessage[]) {
    const touched = new Set<string>();
    for (const m of msgs) {
      if (m.kind !== "file" || !m.batchId) continue;
      let entries = registry.get(m.batchId);
      if (!entries) registry.set(m.batchId, (entries = new Map()));
      entries.set(m.id, m);
      touched.add(m.batchId);
    }
    if (touched.size === 0) return;
    const batchFiles = { ...values.batchFiles };
    for (const id of touched) {
      const entries = registry.get(id)!;
      const summary = batchFiles[id];
      if (summary) for (const p of summary.previewFiles) if (!entries.has(p.id)) entries.set(p.id, p);
      const list = sorted([...entries.values()]);
      const total = Math.max(summary?.total ?? 0, list.length);
      if (total <= 1) delete batchFiles[id];
      else batchFiles[id] = { batchId: id, total, previewFiles: list.slice(0, BATCH_PREVIEW_MAX) };
    }
    set({ batchFiles });
  }

  function upsertMessage(msg: ChatMessage) {
    const patch: Partial<ConversationValues> = {
      byPeer: { ...values.byPeer, [msg.peerId]: upsertInto(values.byPeer[msg.peerId] ?? [], msg) },
    };
    if (msg.peerId === values.activePeerId) patch.chatMessages = upsertInto(values.chatMessages, msg);
    set(patch);
    registerBatches([msg]);
  }

  function upsertSnapshots(msgs: ChatMessage[]) {
    if (msgs.length === 0) return;
    const groups = new Map<string, ChatMessage[]>();
    for (const m of msgs) {
      const g = groups.get(m.peerId);
      if (g) g.push(m);
      else groups.set(m.peerId, [m]);
    }
    let byPeer = values.byPeer;
    let chatMessages = values.chatMessages;
    for (const [peerId, group] of groups) {
      const current = byPeer[peerId] ?? [];
      const rest = freshOnly(current, group);
      if (rest.length > 0) byPeer = { ...byPeer, [peerId]: mergeInto(current, rest) };
      if (peerId === values.activePeerId) chatMessages = mergeInto(chatMessages, freshOnly(chatMessages, group));
    }
    set({ byPeer, chatMessages });
    registerBatches(msgs);
  }

  function counts(msg: ChatMessage): boolean {
    if (msg.direction !== "in" || judged.has(msg.id)) return false;
    judged.add(msg.id);
    return msg.ts >= startTs && msg.peerId !== values.activePeerId;
  }

  function addUnread(msgs: ChatMessage[]) {
    let unread = values.unread;
    for (const m of msgs) {
      if (!counts(m)) continue;
      if (unread === values.unread) unread = { ...unread };
      unread[m.peerId] = (unread[m.peerId] ?? 0) + 1;
    }
    if (unread !== values.unread) set({ unread });
  }

  function handleIncoming(msg: ChatMessage) {
    upsertMessage(msg);
    addUnread([msg]);
  }

  function handleIncomingBatch(msgs: ChatMessage[]) {
    upsertSnapshots(msgs);
    addUnread(msgs);
  }

  function applyProgress(list: ChatMessage[], p: TransferProgress): ChatMessage[] | null {
    const i = list.findIndex((m) => m.id === p.id);
    if (i < 0) return null;
    const m = list[i];
    // A progress report queued before the final record never undoes it.
    if (isFinal(m.status) && !isFinal(p.status)) return null;
    const next = [...list];
    next[i] = { ...m, transferred: p.transferred, fileSize: m.fileSize ? m.fileSize : p.size, status: p.status };
    return next;
  }

  function flushTransfers() {
    frameScheduled = false;
    const updates = [...pendingTransfers.values()];
    pendingTransfers.clear();
    let byPeer = values.byPeer;
    let chatMessages = values.chatMessages;
    for (const p of updates) {
      const list = byPeer[p.peerId];
      if (list) {
        const next = applyProgress(list, p);
        if (next) byPeer = { ...byPeer, [p.peerId]: next };
      }
      if (p.peerId === values.activePeerId) chatMessages = applyProgress(chatMessages, p) ?? chatMessages;
    }
    if (byPeer !== values.byPeer || chatMessages !== values.chatMessages) set({ byPeer, chatMessages });
  }

  function handleTransfer(p: TransferProgress) {
    if (!p || typeof p.id !== "string") return;
    pendingTransfers.set(p.id, p);
    if (!frameScheduled) {
      frameScheduled = true;
      deps.requestFrame(flushTransfers);
    }
  }

  function reloadFavorites() {
    deps.commands.getFavoriteFiles().then(
      (list) => {
        if (Array.isArray(list)) set({ favoriteFiles: list });
      },
      () => {},
    );
  }

  function handleRemovedMany(ids: string[]) {
    if (ids.length === 0) return;
    const gone = new Set(ids);
    const byPeer: Record<string, ChatMessage[]> = {};
    for (const [peer, list] of Object.entries(values.byPeer)) byPeer[peer] = list.filter((m) => !gone.has(m.id));
    for (const entries of registry.values()) for (const id of ids) entries.delete(id);
    const batchFiles: Record<string, BatchSummary> = {};
    for (const [id, s] of Object.entries(values.batchFiles)) {
      const previewFiles = s.previewFiles.filter((m) => !gone.has(m.id));
      const removed = s.previewFiles.length - previewFiles.length;
      if (removed === 0) {
        batchFiles[id] = s;
        continue;
      }
      const total = Math.max(0, s.total - removed);
      if (total > 1 && previewFiles.length > 0) batchFiles[id] = { batchId: id, total, previewFiles };
    }
    set({ byPeer, chatMessages: values.chatMessages.filter((m) => !gone.has(m.id)), batchFiles });
    reloadFavorites();
  }

  function handleBatchRemoved(batchId: string) {
    if (!batchId) return;
    registry.delete(batchId);
    const batchFiles = { ...values.batchFiles };
    delete batchFiles[batchId];
    set({ batchFiles });
  }

  function handleCleared(p: MessagesCleared) {
    const messages = Array.isArray(p.messages) ? p.messages : [];
    const byPeer = { ...values.byPeer };
    if (messages.length === 0) delete byPeer[p.peerId];
    else byPeer[p.peerId] = messages;
    const patch: Partial<ConversationValues> = {
      byPeer,
      unread: { ...values.unread, [p.peerId]: 0 },
      batchFiles: resetBatches(),
    };
    if (p.peerId === values.activePeerId) {
      patch.chatMessages = messages;
      patch.hasMore = false;
    }
    set(patch);
    deps.onNoticesCleared?.(p.peerId);
    reloadFavorites();
  }

  async function loadPage(peerId: string, cursor: string | null, append: boolean) {
    if (isShadowId(peerId) || paging || peerId !== requested) return;
    paging = true;
    set({ loadingMore: true });
    try {
      const page = asPage(await deps.commands.getHistoryPage(peerId, cursor, PAGE_SIZE));
      if (requested !== peerId) return;
      let batchFiles = values.batchFiles;
      for (const b of page.batches) {
        let entries = registry.get(b.batchId);
        if (!entries) registry.set(b.batchId, (entries = new Map()));
        for (const f of b.previewFiles) entries.set(f.id, f);
        if (!batchFiles[b.batchId]) batchFiles = { ...batchFiles, [b.batchId]: b };
      }
      let chatMessages: ChatMessage[];
      if (!append) chatMessages = page.messages;
      else {
        const have = new Set(values.chatMessages.map((m) => m.id));
        chatMessages = sorted([...values.chatMessages, ...page.messages.filter((m) => !have.has(m.id))]);
      }
      set({ batchFiles, chatMessages, hasMore: page.hasMore });
    } catch (err) {
      fail(err);
    } finally {
      paging = false;
      set({ loadingMore: false });
      const next = freshAfter;
      freshAfter = null;
      if (next && next === requested) await loadPage(next, null, false);
    }
  }

  function loadMoreMessages(): Promise<void> {
    const peer = values.activePeerId;
    const first = values.chatMessages[0];
    if (!peer || !values.hasMore || paging || !first) return Promise.resolve();
    let cursor = first.id;
    const summary = first.batchId ? values.batchFiles[first.batchId] : undefined;
    if (summary && summary.previewFiles.length > 0) cursor = summary.previewFiles[0].id;
    return loadPage(peer, cursor, true);
  }

  function openChat(peerId: string): Promise<void> {
    if (values.unread[peerId]) set({ unread: { ...values.unread, [peerId]: 0 } });
    if (values.activePeerId === peerId) return Promise.resolve();
    requested = peerId;
    deps.onDropRequestCleared?.();
    const batchFiles = resetBatches();
    if (isShadowId(peerId)) {
      set({ activePeerId: peerId, batchFiles, chatMessages: sorted(deps.shadowMessages?.(peerId) ?? []), hasMore: false });
      return Promise.resolve();
    }
    set({ activePeerId: peerId, batchFiles, chatMessages: [], hasMore: false });
    if (paging) {
      freshAfter = peerId;
      return Promise.resolve();
    }
    return loadPage(peerId, null, false);
  }

  function closeChat() {
    requested = null;
    deps.onDropRequestCleared?.();
    set({ activePeerId: null, chatMessages: [], hasMore: false, batchFiles: resetBatches() });
  }

  async function deleteMessages(ids: string[], peerId: string, recall: boolean) {
    if (ids.length === 0) return;
    if (isShadowId(peerId)) {
      const gone = new Set(ids);
      deps.setShadowMessages?.(peerId, (deps.shadowMessages?.(peerId) ?? []).filter((m) => !gone.has(m.id)));
      handleRemovedMany(ids);
      return;
    }
    try {
      await deps.commands.deleteMessages(ids, peerId, recall);
    } catch (err) {
      fail(err);
    }
  }

  async function deleteMessage(id: string, peerId: string, recall: boolean) {
    if (!id) return;
    if (isShadowId(peerId)) return deleteMessages([id], peerId, recall);
    try {
      await deps.commands.deleteMessage(id, peerId, recall);
    } catch (err) {
      fail(err);
    }
  }

  async function deleteBatch(batchId: string, peerId: string, recall: boolean) {
    if (!batchId) return;
    if (isShadowId(peerId)) {
      const stored = deps.shadowMessages?.(peerId) ?? [];
      const members = stored.filter((m) => m.batchId === batchId);
      if (members.length === 0) return;
      deps.setShadowMessages?.(peerId, stored.filter((m) => m.batchId !== batchId));
      handleRemovedMany(members.map((m) => m.id));
      handleBatchRemoved(batchId);
      return;
    }
    try {
      await deps.commands.deleteBatch(batchId, recall);
    } catch (err) {
      fail(err);
    }
  }

  async function clearWith(peerId: string, keepFavorite: boolean, folder: boolean, doneKey: string) {
    if (isShadowId(peerId)) {
      deps.setShadowMessages?.(peerId, []);
      handleCleared({ peerId, messages: [] });
      deps.toast(deps.translate(doneKey));
      return true;
    }
    try {
      const remaining = await deps.commands.clearMessages(peerId, keepFavorite);
      if (folder) await deps.commands.deletePeerFolder(peerId);
      handleCleared({ peerId, messages: Array.isArray(remaining) ? remaining : [] });
      deps.toast(deps.translate(doneKey));
      return true;
    } catch (err) {
      fail(err);
      return false;
    }
  }

  async function clearMessages(peerId: string, alsoFolder = false) {
    await clearWith(peerId, true, alsoFolder, "status.chatCleared");
  }

  async function deleteOfflineConversation(peerId: string, alsoFolder = false) {
    if (await clearWith(peerId, false, alsoFolder, "status.offlineChatDeleted")) {
      if (values.activePeerId === peerId) closeChat();
    }
  }

  async function scanFileStatuses() {
    try {
      const changed = await deps.commands.scanFileStatuses();
      if (!Array.isArray(changed)) return;
      for (const m of changed) upsertMessage(m);
      if (changed.length > 0) reloadFavorites();
    } catch {
      // A scan that fails changes nothing worth saying.
    }
  }

  return {
    get: () => values,
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
    setByPeer: (byPeer: Record<string, ChatMessage[]>) => set({ byPeer }),
    setFavoriteFiles: (favoriteFiles: ChatMessage[]) => set({ favoriteFiles }),
    upsertMessage,
    upsertSnapshots,
    handleIncoming,
    handleIncomingBatch,
    handleTransfer,
    handleRemoved: (id: string) => handleRemovedMany([id]),
    handleRemovedMany,
    handleBatchRemoved,
    handleCleared,
    openChat,
    closeChat,
    loadMoreMessages,
    deleteMessage,
    deleteMessages,
    deleteBatch,
    clearMessages,
    deleteOfflineConversation,
    scanFileStatuses,
  };
}

export type Conversation = ReturnType<typeof createConversation>;

// The start-up's summaries grouped by device, each list in message order.
export function groupByPeer(list: ChatMessage[]): Record<string, ChatMessage[]> {
  const out: Record<string, ChatMessage[]> = {};
  for (const m of list) (out[m.peerId] ??= []).push(m);
  for (const k of Object.keys(out)) out[k] = sorted(out[k]);
  return out;
}

export interface OpenPeer {
  id: string;
  name: string;
  ip: string;
  port: number;
  online: boolean;
  platform?: string;
}

// The name of a device's last message, "" without one.
export function lastPeerName(byPeer: Record<string, ChatMessage[]>, id: string | null): string {
  const list = id ? byPeer[id] : undefined;
  return (list && list.length ? list[list.length - 1].peerName : "") ?? "";
}

// The open device as the views show it: online with its address, else named
// by its last message (`lastName`), its trusted entry or as unknown.
export function activePeer(
  id: string | null,
  online: { id: string; nickname: string; ip: string; port: number; platform: string }[],
  lastName: string,
  trusted: { id: string; nickname: string }[],
  unknownName: string,
): OpenPeer | null {
  if (!id) return null;
  const p = online.find((x) => x.id === id);
  if (p) return { id, name: p.nickname, ip: p.ip, port: p.port, online: true, platform: p.platform };
  const name = lastName || trusted.find((x) => x.id === id)?.nickname || unknownName;
  return { id, name, ip: "", port: 0, online: false };
}
