// Every file of a batch, page by page, with each file's status and actions.

import { Download, FolderOpen, QrCode, RotateCw, Star, Trash2, Undo2 } from "lucide-react";
import { useRef, type DragEvent, type ReactNode } from "react";
import type { ChatMessage } from "../../bridge/types";
import { formatSize } from "../../lib/format";
import { fileKind } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { INTERNAL_DRAG_TYPE } from "../../sidebar/DeviceRow";
import { Dialog, Tooltip } from "../../theme/kit";
import { useChatActions, type ChatActions } from "../chatContext";
import { FileIcon } from "../tiles/fileIcons";
import { activateOnKey, PreviewTile, useNearViewport } from "../tiles/PreviewTile";
import type { BatchEntry } from "./grouping";
import { useBatchPages } from "./useBatchPages";
import "./batch.css";

const LOAD_EDGE_PX = 120;

export type FileStatusKey =
  | "chat.fileExpired"
  | "chat.completed"
  | "chat.failed"
  | "chat.transferPaused"
  | "chat.sendingLabel"
  | "chat.receivingLabel"
  | null;

export function dialogStatus(m: ChatMessage, missing: boolean): FileStatusKey {
  const present = !!m.filePath && !missing;
  if (m.status === "done" && present) return null;
  if (missing) return "chat.fileExpired";
  if (m.status === "done") return "chat.completed";
  if (m.status === "failed") return "chat.failed";
  if (m.status === "paused") return "chat.transferPaused";
  return m.direction === "out" ? "chat.sendingLabel" : "chat.receivingLabel";
}

interface BatchDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  entry: BatchEntry;
  missing: ReadonlySet<string>;
}

export function BatchDialog({ open, onOpenChange, entry, missing: cardMissing }: BatchDialogProps) {
  const t = useT();
  const actions = useChatActions();
  const list = useRef<HTMLDivElement | null>(null);
  const { shown, missing, total, canLoad, loadMore, dropLocal, patchLocal } = useBatchPages(open, entry, cardMissing, actions.loadBatchPage);

  const onScroll = () => {
    const el = list.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_EDGE_PX) loadMore();
  };

  const done = shown.filter((m) => m.status === "done").length;
  const gone = shown.filter((m) => !!m.filePath && missing.has(m.filePath)).length;
  const description = `${t("chat.doneOfTotal", { done, total })}${gone > 0 ? ` · ${t("chat.filesExpiredCount", { count: gone })}` : ""}`;
  const rest = Math.max(0, total - shown.length);

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("chat.fileCount", { count: total })} description={description} className="batch-dialog" testId="batch-dialog">
      <div className="batch-dialog-list" ref={list} onScroll={onScroll} data-testid="batch-dialog-list">
        <div className="batch-dialog-grid">
          {shown.map((m) => (
            <DialogFile
              key={m.id}
              m={m}
              missing={!!m.filePath && missing.has(m.filePath)}
              actions={actions}
              onToggleFavorite={() => {
                actions.toggleFavorite(m);
                patchLocal(m.id, { favorited: !m.favorited });
              }}
              onDelete={(recall) => {
                actions.deleteMessage(m.id, recall);
                dropLocal(m.id);
              }}
            />
          ))}
        </div>
        {canLoad && rest > 0 && (
          <button type="button" className="batch-load-more" onClick={loadMore} data-testid="batch-load-more">
            {t("chat.loadMore", { count: rest })}
          </button>
        )}
      </div>
    </Dialog>
  );
}

interface DialogFileProps {
  m: ChatMessage;
  missing: boolean;
  actions: ChatActions;
  onToggleFavorite: () => void;
  onDelete: (recall: boolean) => void;
}

function DialogFile({ m, missing, actions, onToggleFavorite, onDelete }: DialogFileProps) {
  const t = useT();
  const { ref, near } = useNearViewport<HTMLDivElement>(400);
  const name = m.fileName || t("chat.unnamedFile");
  const usable = !!m.filePath && !missing;
  const status = dialogStatus(m, missing);
  const isImage = fileKind(m.fileName) === "image";
  const open = usable ? () => (isImage ? actions.openImage(m.filePath!) : actions.openFile(m.filePath!)) : undefined;

  const btn = (key: string, label: string, tip: string, icon: ReactNode, run: () => void, extra = "") => (
    <Tooltip key={key} content={tip}>
      <button
        type="button"
        className={`batch-tool${extra}`}
        aria-label={label}
        data-testid={`file-${key}`}
        onClick={(e) => {
          e.stopPropagation();
          run();
        }}
      >
        {icon}
      </button>
    </Tooltip>
  );
  const tools: ReactNode[] = [];
  if (m.status === "failed") tools.push(btn("retry", t("chat.retryTransfer"), t("chat.retryTransfer"), <RotateCw size={14} />, () => actions.retryFile(m)));
  if (usable) {
    tools.push(btn("open", t("chat.openNamed", { name }), t("common.open"), <FolderOpen size={14} />, () => open!()));
    if (m.direction === "in") tools.push(btn("download", t("chat.downloadNamed", { name }), t("chat.download"), <Download size={14} />, () => actions.downloadFile(m.filePath!)));
    tools.push(btn("qr", t("chat.qrCodeNamed", { name }), t("chat.qrCode"), <QrCode size={14} />, () => actions.showQr(m.filePath!, m.fileName)));
    const fav = m.favorited ? t("file.unfavorite") : t("file.favorite");
    tools.push(btn("favorite", fav, fav, <Star size={14} fill={m.favorited ? "currentColor" : "none"} />, onToggleFavorite, m.favorited ? " on" : ""));
  }
  if (!m.favorited) {
    if (m.direction === "out") tools.push(btn("recall", t("chat.recallNamed", { name }), t("chat.recall"), <Undo2 size={14} />, () => onDelete(true)));
    tools.push(btn("delete", t("chat.deleteNamed", { name }), t("common.delete"), <Trash2 size={14} />, () => onDelete(false), " danger"));
  }

  const drag = usable
    ? {
        draggable: true,
        onDragStart: (e: DragEvent) => {
          e.dataTransfer.setData(INTERNAL_DRAG_TYPE, JSON.stringify([m.filePath]));
          e.dataTransfer.setData("text/plain", m.filePath!);
          actions.startNativeDrag(m.filePath!);
        },
      }
    : {};

  return (
    <div
      ref={ref}
      className={`batch-file${usable ? "" : " unavailable"}`}
      data-testid="batch-file"
      data-message-id={m.id}
      data-status={m.status}
      role={open ? "button" : undefined}
      tabIndex={open ? 0 : undefined}
      onClick={open}
      onKeyDown={activateOnKey(open)}
      {...drag}
    >
      <div className="batch-file-preview">
        {near && usable ? <PreviewTile path={m.filePath!} name={m.fileName} variant="compact" onAction={open} label={name} /> : <FileIcon name={m.fileName} size={36} />}
        {status && (
          <span className={`batch-file-status${status === "chat.failed" || status === "chat.fileExpired" ? " danger" : ""}`} data-testid="batch-file-status">
            {t(status)}
          </span>
        )}
      </div>
      <div className="batch-file-name" title={name}>
        {name}
      </div>
      <div className="batch-file-size">{formatSize(m.fileSize ?? 0, t)}</div>
      {tools.length > 0 && <div className="batch-file-tools">{tools}</div>}
    </div>
  );
}
