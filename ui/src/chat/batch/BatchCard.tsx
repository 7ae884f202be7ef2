// A file batch in the stream: one row with a grid of its files, a "more" cell
// that leads to the batch dialog, and the batch's own bar and menu.

import { ContextMenu } from "radix-ui";
import { Send, Star, Trash2, Undo2 } from "lucide-react";
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { ChatMessage } from "../../bridge/types";
import { formatMessageTime } from "../../lib/format";
import { fileKind } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { Avatar } from "../../sidebar/Avatar";
import { ContextMenuItems, Tooltip, type MenuEntry } from "../../theme/kit";
import { isAvailable, useChatActions, useChatEnv, type ChatActions } from "../chatContext";
import { FileIcon } from "../tiles/fileIcons";
import { FileTile } from "../tiles/FileTile";
import { localFileUrl } from "../tiles/localFile";
import { BatchDialog } from "./BatchDialog";
import { batchGrid, favoriteToggle, tileBadge, type BatchEntry } from "./grouping";
import "./batch.css";

export const CARD_WIDTH = 384;

// Bounds of a resize that starts at `start` inside a row `rowWidth` wide.
export function resizeBounds(start: number, rowWidth: number): { min: number; max: number } {
  const min = Math.min(start, CARD_WIDTH);
  return { min, max: Math.max(min, Math.round(rowWidth / 2)) };
}

export function resizedWidth(start: number, dx: number, out: boolean, b: { min: number; max: number }): number {
  const w = out ? start - dx : start + dx;
  return Math.min(b.max, Math.max(b.min, w));
}

export function BatchCard({ entry }: { entry: BatchEntry }) {
  const t = useT();
  const actions = useChatActions();
  const { selfName, missing } = useChatEnv();
  const [dialog, setDialog] = useState(false);
  const [width, setWidth] = useState(CARD_WIDTH);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const rowRef = useRef<HTMLDivElement | null>(null);

  const previews = entry.previewFiles;
  const out = entry.direction === "out";
  const name = out ? selfName : entry.peerName;
  const time = formatMessageTime(entry.senderTs || entry.ts);
  const allFavorite = previews.length > 0 && previews.every((m) => m.favorited);
  const anyOut = previews.some((m) => m.direction === "out");
  const grid = batchGrid(entry);
  const first = previews[0];
  const openDialog = () => setDialog(true);

  const startResize = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const card = cardRef.current;
    const row = rowRef.current;
    if (!card || !row) return;
    const startX = e.clientX;
    const start = card.getBoundingClientRect().width;
    const bounds = resizeBounds(start, row.getBoundingClientRect().width);
    const move = (ev: PointerEvent) => setWidth(resizedWidth(start, ev.clientX - startX, out, bounds));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const toggleAll = () => {
    const { messages, favorited } = favoriteToggle(previews);
    if (messages.length) actions.setFavorites(messages, favorited);
  };

  const menu: MenuEntry[] = [
    {
      kind: "item",
      label: t("chat.qrCode"),
      disabled: !first || !isAvailable(first, missing),
      onSelect: () => first?.filePath && actions.showQr(first.filePath, first.fileName),
      testId: "batch-menu-qr",
    },
    { kind: "separator" },
    { kind: "item", label: t("common.send"), onSelect: () => actions.sendToOtherDevices(previews), testId: "batch-menu-send" },
    {
      kind: "item",
      label: t("chat.viewFiles"),
      onSelect: () => {
        actions.scanFileStatuses();
        openDialog();
      },
      testId: "batch-menu-view",
    },
  ];

  return (
    <>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <div
            ref={rowRef}
            className={`msg-row batch-row ${out ? "out" : "in"}${allFavorite ? " favorite" : ""}`}
            data-message-ids={previews.map((f) => f.id).join(" ")}
            data-testid="batch-card"
            data-batch-id={entry.batchId}
            data-total={entry.total}
            data-direction={entry.direction}
          >
            <Avatar name={name} size={32} platform="" />
            <div className="msg-body batch-body">
              <div className="msg-meta">
                {out ? (
                  <>
                    <span className="msg-time">{time}</span>
                    {allFavorite && <> · <Star className="row-star" size={12} /></>} · <span className="msg-name">{name}</span>
                  </>
                ) : (
                  <>
                    <span className="msg-name">{name}</span>
                    {allFavorite && <> · <Star className="row-star" size={12} /></>} · <span className="msg-time">{time}</span>
                  </>
                )}
              </div>
              <div className="batch-card" ref={cardRef} style={{ width }}>
                <div
                  className={`batch-resize ${out ? "left" : "right"}`}
                  onPointerDown={startResize}
                  role="separator"
                  aria-orientation="vertical"
                  data-testid="batch-resize"
                />
                <div className="batch-grid">
                  {grid.tiles.map((m) => (
                    <BatchTile key={m.id} m={m} missing={!!m.filePath && missing.has(m.filePath)} actions={actions} onDetails={openDialog} />
                  ))}
                  {grid.more && (
                    <div className="batch-more" data-testid="batch-more">
                      {[0, 1, 2, 3].map((i) => {
                        const m = grid.more!.minis[i];
                        const label = t("chat.viewAllFiles", { count: grid.more!.extra });
                        if (i === 3)
                          return (
                            <button key={i} type="button" className="batch-mini extra" aria-label={label} onClick={openDialog} data-testid="batch-more-extra">
                              {grid.more!.extra > 0 ? `+${grid.more!.extra}` : ""}
                            </button>
                          );
                        if (!m) return <span key={i} className="batch-mini empty" />;
                        const gone = !!m.filePath && missing.has(m.filePath);
                        return (
                          <button key={i} type="button" className={`batch-mini${gone ? " missing" : ""}`} aria-label={label} onClick={openDialog} data-testid="batch-mini">
                            {fileKind(m.fileName) === "image" && m.filePath && !gone ? (
                              <img src={localFileUrl(m.filePath)} alt="" loading="lazy" decoding="async" draggable={false} />
                            ) : (
                              <FileIcon name={m.fileName} size={18} />
                            )}
                          </button>
                        );
                      })}
                    </div>
                  )}
                </div>
                <div className="batch-bar">
                  <Tooltip content={allFavorite ? t("file.unfavorite") : t("file.favorite")}>
                    <button
                      type="button"
                      className={`batch-tool${allFavorite ? " on" : ""}`}
                      aria-label={allFavorite ? t("file.unfavorite") : t("file.favorite")}
                      aria-pressed={allFavorite}
                      onClick={toggleAll}
                      data-testid="batch-star"
                    >
                      <Star size={15} fill={allFavorite ? "currentColor" : "none"} />
                    </button>
                  </Tooltip>
                  {anyOut && (
                    <Tooltip content={t("chat.recall")}>
                      <button type="button" className="batch-tool" aria-label={t("chat.recall")} onClick={() => actions.deleteBatch(entry.batchId, true)} data-testid="batch-recall">
                        <Undo2 size={15} />
                      </button>
                    </Tooltip>
                  )}
                  <Tooltip content={t("common.delete")}>
                    <button type="button" className="batch-tool danger" aria-label={t("common.delete")} onClick={() => actions.deleteBatch(entry.batchId, false)} data-testid="batch-delete">
                      <Trash2 size={15} />
                    </button>
                  </Tooltip>
                  <Tooltip content={t("common.send")}>
                    <button type="button" className="batch-tool" aria-label={t("common.send")} onClick={() => actions.sendToOtherDevices(previews)} data-testid="batch-send">
                      <Send size={15} />
                    </button>
                  </Tooltip>
                </div>
              </div>
            </div>
          </div>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className="menu">
            <ContextMenuItems entries={menu} />
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
      <BatchDialog open={dialog} onOpenChange={setDialog} entry={entry} missing={missing} />
    </>
  );
}

function BatchTile({ m, missing, actions, onDetails }: { m: ChatMessage; missing: boolean; actions: ChatActions; onDetails: () => void }) {
  const t = useT();
  const badge = tileBadge(m, missing);
  const hasPath = !!m.filePath;
  const usable = hasPath && !missing;
  const menu: MenuEntry[] = [
    { kind: "item", label: t("chat.download"), disabled: !usable, onSelect: () => actions.downloadFile(m.filePath!), testId: "tile-menu-download" },
    { kind: "item", label: t("chat.share"), disabled: !usable, onSelect: () => actions.sendToOtherDevices([m]), testId: "tile-menu-share" },
    {
      kind: "item",
      label: m.favorited ? t("file.unfavorite") : t("file.favorite"),
      onSelect: () => actions.toggleFavorite(m),
      testId: "tile-menu-favorite",
    },
    { kind: "item", label: t("chat.qrCode"), disabled: !usable, onSelect: () => actions.showQr(m.filePath!, m.fileName), testId: "tile-menu-qr" },
  ];
  return (
    <FileTile
      m={m}
      form="grid"
      missing={missing}
      badge={
        badge === null ? null : badge.kind === "missing" ? t("chat.expiredShort") : badge.kind === "failed" ? t("chat.failedShort") : `${badge.value}%`
      }
      badgeTone={badge?.kind === "failed" ? "danger" : "default"}
      onOpen={(f) => actions.openFile(f.filePath!)}
      onOpenImage={(f) => actions.openImage(f.filePath!)}
      onDetails={onDetails}
      onDownload={hasPath ? (f) => actions.downloadFile(f.filePath!) : undefined}
      onShare={hasPath ? (f) => actions.sendToOtherDevices([f]) : undefined}
      onQr={usable ? (f) => actions.showQr(f.filePath!, f.fileName) : undefined}
      onDragOut={(f) => actions.startNativeDrag(f.filePath!)}
      menu={menu}
    />
  );
}
