// What a file message shows and offers in each state: its status text and
// percentage, and the actions of its cards as plain descriptors, so that every
// card (transfer, video, media, text file, rich note) offers the same set.

import type { ChatMessage } from "../../bridge/types";
import type { Translate } from "../../lib/i18n";
import { formatSize } from "../../lib/format";
import { sizeTier } from "../../lib/fileKinds";
import type { ChatActions } from "../chatContext";

type FileMessage = Pick<
  ChatMessage,
  "id" | "peerId" | "direction" | "status" | "fileSize" | "filePath" | "transferred" | "errorMessage" | "favorited"
>;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export const isInTransfer = (m: Pick<ChatMessage, "status">) =>
  m.status === "sending" || m.status === "receiving" || m.status === "paused";

export const isActiveTransfer = (m: Pick<ChatMessage, "status">) => m.status === "sending" || m.status === "receiving";

export const isFileAvailable = (m: Pick<ChatMessage, "filePath">, missing: boolean) => !!m.filePath && !missing;

// Bytes moved so far; a finished file without a count counts as complete.
export function transferredBytes(m: Pick<ChatMessage, "status" | "fileSize" | "transferred">): number {
  const moved = num(m.transferred);
  if (moved !== null) return moved;
  return m.status === "done" ? (num(m.fileSize) ?? 0) : 0;
}

// Whole percent of the file moved, at most 100; a size of 0 is complete only
// once the file is done.
export function filePercent(m: Pick<ChatMessage, "status" | "fileSize" | "transferred">): number {
  const size = num(m.fileSize) ?? 0;
  if (size <= 0) return m.status === "done" ? 100 : 0;
  return Math.min(100, Math.round((transferredBytes(m) / size) * 100));
}

// The state part of a file's meta line; empty when there is nothing to say,
// and hidden while a transfer stands at 100 %.
export function fileStatusText(m: FileMessage, missing: boolean, t: Translate): string {
  const percent = filePercent(m);
  if (isInTransfer(m) && percent >= 100) return "";
  if (missing) return t("chat.fileExpired");
  switch (m.status) {
    case "done":
      return "";
    case "failed":
      return m.direction === "out" ? t("chat.sendFailed") : t("chat.receiveFailed");
    case "paused":
      return `${m.errorMessage || t("chat.paused")} · ${percent}%`;
    case "pending":
      return t("chat.waitingForPeer");
    default:
      return "";
  }
}

// The size followed by the status text when there is one.
export function fileMetaLine(m: FileMessage, missing: boolean, t: Translate): string {
  const size = formatSize(m.fileSize ?? 0, t);
  const status = fileStatusText(m, missing, t);
  return status ? `${size} · ${status}` : size;
}

// ---- Actions ---------------------------------------------------------------

export type FileActionId =
  | "receiverPause"
  | "receiverResume"
  | "senderPause"
  | "senderResume"
  | "resend"
  | "resumeSend"
  | "open"
  | "reveal"
  | "favorite"
  | "unfavorite"
  | "cancelReceive"
  | "cancelSend";

// What an action calls; `paused` is the value a pause call sends.
export type FileActionCall =
  | { op: "setReceivePaused"; paused: boolean }
  | { op: "setSendPaused"; paused: boolean }
  | { op: "retrySend" }
  | { op: "openFile" }
  | { op: "revealFile" }
  | { op: "toggleFavorite" }
  | { op: "cancelReceive" };

export interface FileAction {
  id: FileActionId;
  labelKey: string;
  tooltipKey?: string;
  disabled: boolean;
  destructive: boolean;
  call: FileActionCall;
}

export interface FileState {
  // The core reported the file as gone from disk.
  missing: boolean;
  // The device of the conversation is reachable.
  online: boolean;
}

const action = (id: FileActionId, labelKey: string, call: FileActionCall, extra: Partial<FileAction> = {}): FileAction => ({
  id,
  labelKey,
  call,
  disabled: false,
  destructive: false,
  ...extra,
});

// Rule: an incoming file being received, or paused with its file still there.
export function receiverControl(m: FileMessage, s: FileState): FileAction | null {
  if (m.direction !== "in") return null;
  if (!(m.status === "receiving" || (m.status === "paused" && !s.missing))) return null;
  const paused = m.status === "paused";
  return paused
    ? action("receiverResume", "task.resume", { op: "setReceivePaused", paused: false }, { disabled: !s.online })
    : action("receiverPause", "task.pause", { op: "setReceivePaused", paused: true }, { disabled: !s.online });
}

// Rule: an outgoing medium-tier file being sent, or paused with its file there.
export function senderControl(m: FileMessage, s: FileState): FileAction | null {
  if (m.direction !== "out" || sizeTier(m.fileSize) !== "medium") return null;
  if (!(m.status === "sending" || (m.status === "paused" && !s.missing))) return null;
  const paused = m.status === "paused";
  return paused
    ? action("senderResume", "chat.resumeSend", { op: "setSendPaused", paused: false }, { disabled: !s.online })
    : action("senderPause", "chat.pauseSend", { op: "setSendPaused", paused: true }, { disabled: !s.online });
}

const resendApplies = (m: FileMessage, s: FileState) =>
  m.direction === "out" && m.status === "failed" && isFileAvailable(m, s.missing);

function resumeSendApplies(m: FileMessage, s: FileState): boolean {
  if (!resendApplies(m, s) || sizeTier(m.fileSize) !== "large") return false;
  const moved = transferredBytes(m);
  return moved > 0 && moved < (num(m.fileSize) ?? 0);
}

export function resendAction(m: FileMessage, s: FileState): FileAction | null {
  return resendApplies(m, s) ? action("resend", "chat.resend", { op: "retrySend" }) : null;
}

// A large failed send that got part of the way continues from where it stopped.
export function resumeSendAction(m: FileMessage, s: FileState): FileAction | null {
  return resumeSendApplies(m, s)
    ? action("resumeSend", "chat.resumeSend", { op: "retrySend" }, { disabled: !s.online })
    : null;
}

const cancelReceiveAction = () =>
  action("cancelReceive", "chat.cancelReceive", { op: "cancelReceive" }, { destructive: true });

// Rule: the file's own actions, for an available file that is large or no
// longer in transfer.
export function fileActions(m: FileMessage, s: FileState): FileAction[] {
  if (!isFileAvailable(m, s.missing)) return [];
  if (sizeTier(m.fileSize) !== "large" && isInTransfer(m)) return [];
  const out: FileAction[] = [];
  const resume = resumeSendAction(m, s);
  if (resume) out.push(resume);
  const resend = resendAction(m, s);
  if (resend) out.push(resend);
  out.push(action("open", "common.open", { op: "openFile" }, { tooltipKey: "chat.openFile" }));
  out.push(action("reveal", "chat.showInFolder", { op: "revealFile" }));
  out.push(
    m.favorited
      ? action("unfavorite", "chat.unfavorite", { op: "toggleFavorite" })
      : action("favorite", "chat.favorite", { op: "toggleFavorite" }),
  );
  return out;
}

const present = <T>(list: (T | null)[]): T[] => list.filter((x): x is T => x !== null);

// Rule: the foot of a small or medium card.
export function cardActions(m: FileMessage, s: FileState): FileAction[] {
  const cancel = m.direction === "in" && isInTransfer(m) ? cancelReceiveAction() : null;
  return [...fileActions(m, s), ...present([cancel, receiverControl(m, s), senderControl(m, s)])];
}

// Rule: the controls of a large file in transfer.
export function transferActions(m: FileMessage, s: FileState): FileAction[] {
  if (sizeTier(m.fileSize) !== "large" || !isInTransfer(m)) return [];
  const out = m.direction === "out";
  const paused = m.status === "paused";
  const list: FileAction[] = [];
  if (!(paused && s.missing)) {
    const call = out
      ? ({ op: "setSendPaused", paused: !paused } as const)
      : ({ op: "setReceivePaused", paused: !paused } as const);
    const id: FileActionId = out ? (paused ? "senderResume" : "senderPause") : paused ? "receiverResume" : "receiverPause";
    const label = out ? (paused ? "chat.resumeSend" : "chat.pauseSend") : paused ? "task.resume" : "task.pause";
    list.push(action(id, label, call, { disabled: !s.online }));
  }
  list.push(action("resend", "chat.resend", { op: "retrySend" }, { disabled: !resendApplies(m, s) }));
  list.push(
    out
      ? action("cancelSend", "chat.cancelSend", { op: "cancelReceive" }, { destructive: true })
      : cancelReceiveAction(),
  );
  return list;
}

// Rule: text-file and rich-note cards.
export function noteCardActions(m: FileMessage, s: FileState): FileAction[] {
  const control = m.direction === "in" && isInTransfer(m) ? present([receiverControl(m, s), cancelReceiveAction()]) : [];
  return [...control, ...fileActions(m, s)];
}

// The video and media preview cards: while an incoming file is in transfer its
// receiver control and cancel; otherwise open, show in folder and the
// favourite toggle (the media card only when it is no image and no longer in
// transfer).
export function previewCardActions(m: FileMessage, s: FileState, opts: { video?: boolean; image?: boolean } = {}): FileAction[] {
  if (m.direction === "in" && isInTransfer(m)) return present([receiverControl(m, s), cancelReceiveAction()]);
  if (!opts.video && (isInTransfer(m) || opts.image)) return [];
  if (!isFileAvailable(m, s.missing)) return [];
  return [
    action("open", "common.open", { op: "openFile" }, { tooltipKey: "chat.openFile" }),
    action("reveal", "chat.showInFolder", { op: "revealFile" }),
    m.favorited
      ? action("unfavorite", "chat.unfavorite", { op: "toggleFavorite" })
      : action("favorite", "chat.favorite", { op: "toggleFavorite" }),
  ];
}

// Rule: a small or medium available file opens when its card is clicked.
export const opensOnClick = (m: FileMessage, s: Pick<FileState, "missing">) =>
  sizeTier(m.fileSize) !== "large" && isFileAvailable(m, s.missing);

// Runs an action through the conversation's actions.
export function runFileAction(a: FileAction, m: ChatMessage, actions: ChatActions): void {
  if (a.disabled) return;
  const call = a.call;
  switch (call.op) {
    case "setReceivePaused":
      return actions.setReceivePaused(m.id, call.paused);
    case "setSendPaused":
      return actions.setSendPaused(m.id, call.paused);
    case "retrySend":
      return actions.retryFile(m);
    case "openFile":
      if (m.filePath) actions.openFile(m.filePath);
      return;
    case "revealFile":
      if (m.filePath) actions.revealFile(m.filePath);
      return;
    case "toggleFavorite":
      return actions.toggleFavorite(m);
    case "cancelReceive":
      return actions.cancelReceive(m.id, m.peerId);
  }
}
