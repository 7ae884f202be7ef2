// The one way the front end sends: texts, files and re-sent messages. Files
// are checked on disk first, a device without trust is asked about first,
// results merge into the conversation without waiting for the events, and
// local-only devices get their messages made here instead.

import type { ChatMessage, TrustedPeer } from "../../bridge/types";
import type { Translate } from "../../lib/i18n";
import { localTextMessage } from "../localMessage";

export interface SendConfirmRequest {
  peerId: string;
  peerName: string;
  paths: string[];
}

export interface SendingCommands {
  sendText: (peerId: string, text: string, rich: boolean) => Promise<ChatMessage>;
  sendFiles: (peerId: string, paths: string[]) => Promise<ChatMessage[]>;
  inspectFiles: (paths: string[]) => Promise<unknown[]>;
  setTrustLevel: (peerId: string, nickname: string, level: number) => Promise<TrustedPeer[]>;
  retrySend: (id: string) => Promise<ChatMessage>;
  retryReceive: (id: string) => Promise<ChatMessage>;
}

export interface SendingDeps {
  commands: SendingCommands;
  t: Translate;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  now: () => number;
  pick: (n: number) => number;
  // The open conversation's device.
  activePeerId: () => string | null;
  upsertMessage: (m: ChatMessage) => void;
  upsertSnapshots: (list: ChatMessage[]) => void;
  // The last known message of a device (for its name when it is offline).
  lastMessage: (peerId: string) => ChatMessage | undefined;
  onlineName: (peerId: string) => string | null;
  trustLevelOf: (peerId: string) => number;
  setTrustedPeers: (list: TrustedPeer[]) => void;
  isShadow: (peerId: string) => boolean;
  shadowName: (peerId: string) => string;
  // Stores a local-only device's message (and shows it).
  appendShadowMessage: (m: ChatMessage) => void;
  onConfirmChange?: (req: SendConfirmRequest | null) => void;
}

interface Inspected {
  path: string;
  name: string;
  size: number | null;
  exists: boolean;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";
const tail = (n: number, pick: (n: number) => number) => {
  let s = "";
  for (let i = 0; i < n; i++) s += BASE36[pick(36)];
  return s;
};

export const localBatchId = (now: number, pick: (n: number) => number) => `shadow-${now.toString(36)}-${tail(6, pick)}`;

export function localFileMessage(
  peerId: string,
  peerName: string,
  file: { name: string; size: number | null; path: string },
  batchId: string | null,
  now: number,
  pick: (n: number) => number,
): ChatMessage {
  return {
    ...localTextMessage(peerId, peerName, "", false, now, pick),
    kind: "file",
    text: null,
    fileName: file.name,
    fileSize: file.size,
    filePath: file.path,
    transferred: file.size ?? 0,
    batchId,
  };
}

const baseName = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

function readInspected(list: unknown, asked: string[]): Inspected[] {
  const arr = Array.isArray(list) ? list : [];
  const out: Inspected[] = [];
  for (const v of arr) {
    if (!v || typeof v !== "object") continue;
    const r = v as Record<string, unknown>;
    if (typeof r.path !== "string") continue;
    out.push({
      path: r.path,
      name: typeof r.name === "string" && r.name ? r.name : baseName(r.path),
      size: typeof r.size === "number" && Number.isFinite(r.size) ? r.size : null,
      exists: r.exists === true,
    });
  }
  // An answer that does not name what was asked counts as nothing existing.
  const known = new Set(asked);
  return out.filter((f) => known.has(f.path));
}

export function createSending(deps: SendingDeps) {
  const { commands, t } = deps;
  let confirm: { req: SendConfirmRequest; resolve: (send: boolean) => void } | null = null;
  const listeners = new Set<() => void>();

  const fail = (err: unknown) => deps.toast(deps.errorText(err));
  const notify = () => {
    deps.onConfirmChange?.(confirm?.req ?? null);
    for (const fn of listeners) fn();
  };

  function askConfirm(req: SendConfirmRequest): Promise<boolean> {
    // One question at a time: a newer one refuses the older.
    if (confirm) {
      const older = confirm;
      confirm = null;
      older.resolve(false);
    }
    return new Promise<boolean>((resolve) => {
      confirm = { req, resolve };
      notify();
    });
  }

  async function resolveFileSendConfirm(send: boolean, trust: boolean) {
    const open = confirm;
    if (!open) return;
    confirm = null;
    notify();
    if (send && trust) {
      try {
        deps.setTrustedPeers(await commands.setTrustLevel(open.req.peerId, open.req.peerName, 1));
      } catch (err) {
        fail(err);
      }
    }
    open.resolve(send);
  }

  function peerNameOf(peerId: string): string {
    return deps.onlineName(peerId) || deps.lastMessage(peerId)?.peerName || t("status.unknownDevice");
  }

  async function sendText(text: string, rich = false) {
    const peerId = deps.activePeerId();
    if (!peerId) return;
    if (deps.isShadow(peerId)) {
      deps.appendShadowMessage(localTextMessage(peerId, deps.shadowName(peerId), text, rich, deps.now(), deps.pick));
      return;
    }
    try {
      const sent = await commands.sendText(peerId, text, rich);
      if (!sent || typeof sent.id !== "string") return;
      // A long text goes out as a file whose "done" event may already be in:
      // the result must not take the message back to "sending".
      deps.upsertSnapshots([sent]);
      if (sent.status === "pending") deps.toast(t("status.peerOfflineQueued"));
      else if (sent.kind === "file") deps.toast(t("status.longTextSentAsFile"));
    } catch (err) {
      fail(err);
    }
  }

  async function sendShadowFiles(peerId: string, paths: string[]): Promise<boolean> {
    let files: Inspected[];
    try {
      files = readInspected(await commands.inspectFiles(paths), paths).filter((f) => f.exists);
    } catch (err) {
      fail(err);
      return false;
    }
    if (files.length < paths.length) deps.toast(t("status.fileInvalid"));
    if (files.length === 0) return false;
    const now = deps.now();
    const batch = localBatchId(now, deps.pick);
    const name = deps.shadowName(peerId);
    for (const f of files) deps.appendShadowMessage(localFileMessage(peerId, name, f, batch, now, deps.pick));
    return true;
  }

  async function sendFilesTo(peerId: string, paths: string[]): Promise<boolean> {
    if (!peerId || paths.length === 0) return false;
    if (deps.isShadow(peerId)) return sendShadowFiles(peerId, paths);
    if (deps.trustLevelOf(peerId) === 0) {
      const ok = await askConfirm({ peerId, peerName: peerNameOf(peerId), paths: [...paths] });
      if (!ok) return false;
    }
    try {
      const files = readInspected(await commands.inspectFiles(paths), paths);
      const existing = new Set(files.filter((f) => f.exists).map((f) => f.path));
      const keep = paths.filter((p) => existing.has(p));
      if (keep.length < paths.length) deps.toast(t("status.fileInvalid"));
      if (keep.length === 0) return false;
      const list = await commands.sendFiles(peerId, keep);
      const sent = Array.isArray(list) ? list.filter((m) => m && typeof m.id === "string") : [];
      deps.upsertSnapshots(sent);
      if (sent.length > 0 && sent.every((m) => m.status === "pending")) deps.toast(t("status.peerOfflineQueued"));
      return sent.length > 0;
    } catch (err) {
      fail(err);
      return false;
    }
  }

  async function sendMessagesTo(peerId: string, messages: ChatMessage[]) {
    if (!peerId || messages.length === 0) return;
    const texts = messages.filter((m) => m.kind === "text");
    const paths = messages.filter((m) => m.kind === "file" && m.filePath).map((m) => m.filePath as string);
    if (deps.isShadow(peerId)) {
      const name = deps.shadowName(peerId);
      for (const m of texts) deps.appendShadowMessage(localTextMessage(peerId, name, m.text ?? "", !!m.rich, deps.now(), deps.pick));
      if (paths.length) await sendFilesTo(peerId, paths);
      return;
    }
    let sentAny = false;
    for (const m of texts) {
      try {
        const sent = await commands.sendText(peerId, m.text ?? "", !!m.rich);
        if (sent && typeof sent.id === "string") deps.upsertSnapshots([sent]);
        sentAny = true;
      } catch (err) {
        fail(err);
        return;
      }
    }
    // sendFilesTo shows its own failures.
    if (paths.length && (await sendFilesTo(peerId, paths))) sentAny = true;
    if (sentAny) deps.toast(t("status.sent"));
  }

  async function retry(run: (id: string) => Promise<ChatMessage>, id: string) {
    try {
      const u = await run(id);
      if (u && typeof u.id === "string") deps.upsertMessage(u);
    } catch (err) {
      fail(err);
    }
  }

  return {
    sendText,
    sendFilesTo,
    sendMessagesTo,
    retrySend: (id: string) => retry(commands.retrySend, id),
    retryReceive: (id: string) => retry(commands.retryReceive, id),
    fileSendConfirm: () => confirm?.req ?? null,
    resolveFileSendConfirm,
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
  };
}

export type Sending = ReturnType<typeof createSending>;
