// A file as a tile: the square grid form of batch cards, the card form and
// the list form of the favourites view.

import { ContextMenu } from "radix-ui";
import { Download, QrCode, RotateCw, Share2, Star } from "lucide-react";
import type { DragEvent, MouseEvent, ReactNode } from "react";
import type { ChatMessage } from "../../bridge/types";
import { formatSize } from "../../lib/format";
import { fileKind } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { INTERNAL_DRAG_TYPE } from "../../sidebar/DeviceRow";
import { ContextMenuItems, Tooltip, type MenuEntry } from "../../theme/kit";
import { FileIcon, fileIconColor } from "./fileIcons";
import { activateOnKey, PreviewTile } from "./PreviewTile";
import "./tiles.css";

export type FileTileForm = "grid" | "card" | "list";

export interface FileTileProps {
  m: ChatMessage;
  form: FileTileForm;
  missing: boolean;
  // Status text after the size (card and list forms).
  meta?: string;
  // Top-right badge (grid form).
  badge?: ReactNode;
  badgeTone?: "default" | "danger";
  onOpen?: (m: ChatMessage) => void;
  onOpenImage?: (m: ChatMessage) => void;
  onDetails?: (m: ChatMessage) => void;
  onRetry?: (m: ChatMessage) => void;
  onDownload?: (m: ChatMessage) => void;
  onShare?: (m: ChatMessage) => void;
  onQr?: (m: ChatMessage) => void;
  onToggleFavorite?: (m: ChatMessage) => void;
  onDragOut?: (m: ChatMessage) => void;
  menu?: MenuEntry[];
  className?: string;
}

export const isMediaName = (name: string | null | undefined) => {
  const k = fileKind(name);
  return k === "image" || k === "video";
};

// Image viewer for available pictures, the default program for other
// available files, the details for files that cannot be used here.
export function mainActionOf(p: Pick<FileTileProps, "m" | "missing" | "onOpen" | "onOpenImage" | "onDetails">): (() => void) | undefined {
  const available = !!p.m.filePath && !p.missing;
  if (!available) return p.onDetails ? () => p.onDetails!(p.m) : undefined;
  if (fileKind(p.m.fileName) === "image" && p.onOpenImage) return () => p.onOpenImage!(p.m);
  return p.onOpen ? () => p.onOpen!(p.m) : undefined;
}

export function FileTile(p: FileTileProps) {
  const t = useT();
  const { m, form, missing } = p;
  const name = m.fileName || t("file.untitled");
  const available = !!m.filePath && !missing;
  const media = isMediaName(m.fileName);
  const main = mainActionOf(p);
  const size = formatSize(m.fileSize ?? 0, t);
  const tint = !media && form !== "list" ? { "--tile-tint": fileIconColor(m.fileName) } : undefined;

  const stop = (run: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    run();
  };
  const tool = (key: string, label: string, tip: string, icon: ReactNode, run: () => void) => (
    <Tooltip key={key} content={tip}>
      <button type="button" className="tile-tool" aria-label={label} data-testid={`tile-${key}`} onClick={stop(run)}>
        {icon}
      </button>
    </Tooltip>
  );

  const actions: ReactNode[] = [];
  if (p.onRetry) actions.push(tool("retry", t("chat.retryTransfer"), t("chat.retryTransfer"), <RotateCw size={14} />, () => p.onRetry!(m)));
  if (p.onDownload && m.filePath) actions.push(tool("download", t("file.download"), t("file.download"), <Download size={14} />, () => p.onDownload!(m)));
  if (p.onShare) actions.push(tool("share", t("file.share"), t("file.shareToDevice"), <Share2 size={14} />, () => p.onShare!(m)));
  if (p.onQr) actions.push(tool("qr", t("file.qrCode"), t("file.qrCode"), <QrCode size={14} />, () => p.onQr!(m)));
  const starLabel = m.favorited ? t("file.unfavorite") : t("file.favorite");
  const star = p.onToggleFavorite ? (
    <Tooltip content={starLabel}>
      <button
        type="button"
        className={`tile-star${m.favorited ? " on" : ""}`}
        aria-label={starLabel}
        aria-pressed={m.favorited}
        data-testid="tile-star"
        onClick={stop(() => p.onToggleFavorite!(m))}
      >
        <Star size={14} fill={m.favorited ? "currentColor" : "none"} />
      </button>
    </Tooltip>
  ) : null;

  const drag =
    available
      ? {
          draggable: true,
          onDragStart: (e: DragEvent) => {
            e.dataTransfer.setData(INTERNAL_DRAG_TYPE, JSON.stringify([m.filePath]));
            e.dataTransfer.setData("text/plain", m.filePath!);
            e.dataTransfer.effectAllowed = "copy";
            p.onDragOut?.(m);
          },
        }
      : {};

  let inner: ReactNode;
  if (form === "grid") {
    let face: ReactNode;
    if (media && m.filePath) face = <PreviewTile path={m.filePath} name={m.fileName} variant="compact" onAction={main} label={name} />;
    else
      face = (
        <button type="button" className="tile-face" onClick={main} disabled={!main} aria-label={name}>
          <FileIcon name={m.fileName} size={34} />
          {!media && (
            <>
              <span className="tile-name" title={name}>
                {name}
              </span>
              <span className="tile-size">{size}</span>
            </>
          )}
        </button>
      );
    const hover: ReactNode[] = [];
    if (available) {
      if (p.onDownload) hover.push(tool("download", t("file.downloadNamed", { name }), t("file.download"), <Download size={13} />, () => p.onDownload!(m)));
      if (p.onShare) hover.push(tool("share", t("file.shareNamed", { name }), t("file.shareToDevice"), <Share2 size={13} />, () => p.onShare!(m)));
      if (p.onQr && m.filePath) hover.push(tool("qr", t("file.qrCodeNamed", { name }), t("file.qrCode"), <QrCode size={13} />, () => p.onQr!(m)));
    }
    inner = (
      <>
        {face}
        {p.badge != null && p.badge !== "" && (
          <span className={`tile-badge${p.badgeTone === "danger" ? " danger" : ""}`} data-testid="tile-badge">
            {p.badge}
          </span>
        )}
        {hover.length > 0 && <span className="tile-hover">{hover}</span>}
        {p.onRetry && <span className="tile-hover left">{tool("retry", t("chat.retryTransfer"), t("chat.retryTransfer"), <RotateCw size={13} />, () => p.onRetry!(m))}</span>}
      </>
    );
  } else if (form === "card") {
    inner = (
      <>
        {media ? (
          <div className="tile-media">
            {m.filePath ? (
              <PreviewTile path={m.filePath} name={m.fileName} variant="compact" onAction={main} label={name} />
            ) : (
              <button type="button" className="tile-face" onClick={main} disabled={!main} aria-label={name}>
                <FileIcon name={m.fileName} size={34} />
              </button>
            )}
            <span className="tile-overlay">
              <span className="tile-name">{name}</span>
              <span className="tile-size">
                {size}
                {p.meta ? ` · ${p.meta}` : ""}
              </span>
            </span>
          </div>
        ) : (
          <button type="button" className="tile-face big" onClick={main} disabled={!main} aria-label={name}>
            <span className="tile-icon-badge">
              <FileIcon name={m.fileName} size={34} />
            </span>
            <span className="tile-name" title={name}>
              {name}
            </span>
            <span className="tile-size">
              {size}
              {p.meta ? ` · ${p.meta}` : ""}
            </span>
          </button>
        )}
        {(actions.length > 0 || star) && (
          <span className="tile-actions">
            {actions}
            {star}
          </span>
        )}
      </>
    );
  } else {
    inner = (
      <>
        <FileIcon name={m.fileName} size={26} />
        <span className="tile-text">
          <span className="tile-name" title={name}>
            {name}
          </span>
          <span className="tile-size">
            {size}
            {p.meta ? ` · ${p.meta}` : ""}
          </span>
        </span>
        <span className="tile-actions">
          {actions}
          {star}
        </span>
      </>
    );
  }

  const tile = (
    <div
      className={`file-tile ${form}${media ? " media" : ""}${available ? "" : " unavailable"}${p.className ? ` ${p.className}` : ""}`}
      style={tint as React.CSSProperties | undefined}
      data-testid="file-tile"
      data-message-id={m.id}
      data-form={form}
      onClick={form === "list" ? main : undefined}
      onKeyDown={form === "list" ? activateOnKey(main) : undefined}
      role={form === "list" && main ? "button" : undefined}
      tabIndex={form === "list" && main ? 0 : undefined}
      onContextMenu={p.menu ? (e) => e.stopPropagation() : undefined}
      {...drag}
    >
      {inner}
    </div>
  );
  if (!p.menu) return tile;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{tile}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" onClick={(e) => e.stopPropagation()}>
          <ContextMenuItems entries={p.menu} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
