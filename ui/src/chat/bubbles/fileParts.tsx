// Pieces the file cards share: the file's state in this conversation, the
// meta line, the progress bar, drag-out and activation.

import type { ChatMessage } from "../../bridge/types";
import { extensionBadge } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { isAvailable, useChatEnv } from "../chatContext";
import { filePercent, fileMetaLine, isInTransfer, type FileState } from "../transfer/rules";

export function useFileState(m: ChatMessage) {
  const env = useChatEnv();
  const missing = !!m.filePath && env.missing.has(m.filePath);
  const state: FileState = { missing, online: env.peer.online };
  return {
    state,
    missing,
    available: isAvailable(m, env.missing),
    percent: filePercent(m),
    transferring: isInTransfer(m),
  };
}

export function MetaLine({ m, missing }: { m: ChatMessage; missing: boolean }) {
  const t = useT();
  return (
    <span className={`file-card-meta status-${m.status}`} data-testid="file-meta">
      {fileMetaLine(m, missing, t)}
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
