// The strip of pending files floating above the composer.

import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useT } from "../../lib/i18nReact";
import { formatSize } from "../../lib/format";
import { FileIcon } from "../tiles";
import { MAX_PENDING_TILES, type PendingEntry } from "./pending";

export interface PendingStripProps {
  entries: readonly PendingEntry[];
  collapsed: boolean;
  // Entries whose thumbnail failed: they show the icon tile from now on.
  failedThumbs: ReadonlySet<string>;
  onToggle: () => void;
  onRemove: (path: string) => void;
  onThumbError: (path: string) => void;
}

export function PendingStrip({ entries, collapsed, failedThumbs, onToggle, onRemove, onThumbError }: PendingStripProps) {
  const t = useT();
  const shown = entries.slice(0, MAX_PENDING_TILES);
  const rest = entries.length - shown.length;
  return (
    <div
      className={`pending-strip${collapsed ? " collapsed" : ""}`}
      role="region"
      aria-label={t("chat.pendingPreview")}
      data-testid="pending-strip"
    >
      <button
        type="button"
        className="pending-collapse"
        aria-label={collapsed ? t("chat.expandPreview") : t("chat.collapsePreview")}
        title={collapsed ? t("chat.expandPreview") : t("chat.collapsePreview")}
        onClick={onToggle}
        data-testid="pending-collapse"
      >
        {collapsed ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
      </button>
      {!collapsed && (
        <div className="pending-tiles">
          {shown.map((e) => {
            const thumb = e.image && e.thumb && !failedThumbs.has(e.path) ? e.thumb : null;
            return (
              <div key={e.path} className="pending-tile" title={e.name} data-testid="pending-tile" data-path={e.path}>
                {thumb ? (
                  <img className="pending-thumb" src={thumb} alt={e.name} draggable={false} onError={() => onThumbError(e.path)} />
                ) : (
                  <div className="pending-file">
                    <FileIcon name={e.name} size={30} />
                    <span className="pending-size">{e.size !== undefined ? formatSize(e.size, t) : ""}</span>
                  </div>
                )}
                <button
                  type="button"
                  className="pending-remove"
                  aria-label={t("chat.remove")}
                  title={t("chat.remove")}
                  onClick={() => onRemove(e.path)}
                  data-testid="pending-remove"
                >
                  <X size={12} />
                </button>
              </div>
            );
          })}
          {rest > 0 && (
            <div className="pending-tile pending-more" data-testid="pending-more">
              +{rest}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
