// Pieces the file cards share: the meta line, the progress bar, the size
// badge and the actions a file message offers in its state.

import { FolderOpen, Pause, Play, Star, X, ExternalLink, File as FileGlyph } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { extensionBadge } from "../../lib/fileKinds";
import { formatSize } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { isAvailable, useChatActions, useChatEnv } from "../chatContext";
import { IconAction } from "./parts";
import { filePercent, fileStatusText, inTransfer } from "./rules";

export function useFileState(m: ChatMessage) {
  const env = useChatEnv();
  const missing = !!m.filePath && env.missing.has(m.filePath);
  return {
    missing,
    available: isAvailable(m, env.missing),
    online: env.peer.online,
    percent: filePercent(m),
    transferring: inTransfer(m.status),
  };
}

export function MetaLine({ m, missing }: { m: ChatMessage; missing: boolean }) {
  const t = useT();
  const status = fileStatusText(m, missing, t);
  return (
    <span className={`file-card-meta status-${m.status}`} data-testid="file-meta">
      {formatSize(m.fileSize ?? 0, t)}
      {status && ` · ${status}`}
    </span>
  );
}

export const ExtLabel = ({ name }: { name: string | null }) => <span className="file-ext">{extensionBadge(name)}</span>;

export function ProgressBar({ percent }: { percent: number }) {
  return (
    <div className="file-progress" data-testid="file-progress">
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

// The receiver's pause or resume and cancel receiving, for an incoming file
// that is still arriving.
export function ReceiverControls({ m, missing, online }: { m: ChatMessage; missing: boolean; online: boolean }) {
  const t = useT();
  const a = useChatActions();
  if (m.direction !== "in" || !inTransfer(m.status)) return null;
  const paused = m.status === "paused";
  const control = m.status === "receiving" || (paused && !missing);
  return (
    <>
      {control && (
        <IconAction
          label={t(paused ? "task.resume" : "task.pause")}
          onClick={() => online && a.setReceivePaused(m.id, !paused)}
          testId={paused ? "file-resume" : "file-pause"}
        >
          {paused ? <Play size={14} /> : <Pause size={14} />}
        </IconAction>
      )}
      <IconAction label={t("chat.cancelReceive")} onClick={() => a.cancelReceive(m.id, m.peerId)} testId="file-cancel-receive">
        <X size={14} />
      </IconAction>
    </>
  );
}

// Open, show in folder and the favourite toggle of an available file.
export function FileActions({ m }: { m: ChatMessage }) {
  const t = useT();
  const a = useChatActions();
  const path = m.filePath;
  if (!path) return null;
  return (
    <>
      <IconAction label={t("chat.openFile")} onClick={() => a.openFile(path)} testId="file-open">
        <ExternalLink size={14} />
      </IconAction>
      <IconAction label={t("chat.showInFolder")} onClick={() => a.revealFile(path)} testId="file-reveal">
        <FolderOpen size={14} />
      </IconAction>
      <IconAction
        label={t(m.favorited ? "chat.unfavorite" : "chat.favorite")}
        onClick={() => a.toggleFavorite(m)}
        testId="bubble-favorite"
        active={m.favorited}
      >
        <Star size={14} fill={m.favorited ? "currentColor" : "none"} />
      </IconAction>
    </>
  );
}

// Stand-in for the file icon until the shared icon table lands.
export function FileIconStub({ size = 20 }: { name: string | null; size?: number }) {
  return <FileGlyph size={size} className="file-icon-stub" />;
}

// Drag-out of an available file.
export function dragOut(path: string | null, available: boolean, start: (p: string) => void) {
  if (!path || !available) return {};
  return {
    draggable: true,
    onDragStart: (e: React.DragEvent) => {
      e.preventDefault();
      start(path);
    },
  };
}

// Click, Enter or Space on the element itself, not on its buttons and links.
export function activate(run: () => void) {
  return {
    role: "button",
    tabIndex: 0,
    onClick: (e: React.MouseEvent) => {
      if ((e.target as Element).closest?.("button, a, video")) return;
      run();
    },
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        run();
      }
    },
  };
}
