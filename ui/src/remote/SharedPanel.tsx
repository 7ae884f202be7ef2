// The owner's view of one device browsing this device's folders: its roots,
// figures, the activity in sessions and its downloads with controls; and the
// banners over the window for every device that browses.

import {
  Activity,
  ArrowLeft,
  CircleCheck,
  CircleX,
  Download,
  Eye,
  FolderOpen,
  LogIn,
  LogOut,
  Pause,
  Play,
  ShieldCheck,
  ShieldX,
  Trash2,
  Unplug,
  X,
} from "lucide-react";
import type { ReactNode } from "react";
import { formatSize } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Button, Tooltip } from "../theme/kit";
import type { SharedEntry } from "./access";
import { percentOf, type TaskControls } from "./downloads";
import { activityGroups, entryTime, rootLabel, sessionTime, sharedFigures, SESSION_SPAN_SHOWN_MS } from "./rules";
import { isRunning, type DownloadProgress, type SharedActivity } from "./types";
import "./remote.css";

const KINDS: Record<string, { tag: string; icon: ReactNode }> = {
  request: { tag: "shared.connect", icon: <LogIn size={14} /> },
  grant: { tag: "shared.connect", icon: <ShieldCheck size={14} /> },
  browse: { tag: "shared.browse", icon: <FolderOpen size={14} /> },
  open: { tag: "shared.open", icon: <Eye size={14} /> },
  download: { tag: "shared.download", icon: <Download size={14} /> },
  "download-done": { tag: "shared.completed", icon: <CircleCheck size={14} /> },
  deny: { tag: "shared.ended", icon: <ShieldX size={14} /> },
  revoke: { tag: "shared.ended", icon: <LogOut size={14} /> },
  ended: { tag: "shared.ended", icon: <LogOut size={14} /> },
};

const STATE_KEYS: Record<string, string> = {
  downloading: "shared.downloading",
  paused: "shared.paused",
  done: "shared.completed",
  failed: "shared.failed",
  canceled: "shared.canceled",
};

export interface SharedPanelProps {
  peerId: string;
  name: string;
  entry: SharedEntry | undefined;
  activity: readonly SharedActivity[];
  downloads: DownloadProgress[];
  controls: TaskControls;
  onBack: () => void;
  onStop: () => void;
}

function DownloadRow({ d, controls }: { d: DownloadProgress; controls: TaskControls }) {
  const t = useT();
  const state = STATE_KEYS[d.status] ? t(STATE_KEYS[d.status]) : d.status;
  if (!isRunning(d))
    return (
      <li className="shared-dl finished" data-testid={`shared-dl-${d.id}`} data-status={d.status}>
        {d.status === "done" ? <CircleCheck size={16} /> : <CircleX size={16} />}
        <span className="shared-dl-name entry-name" title={d.fileName}>
          {d.fileName}
        </span>
        <span className="shared-dl-size">
          {formatSize(d.total, t)} · {state}
        </span>
        <Button variant="ghost" size="sm" onClick={() => controls.dismiss(d.id)} data-testid="shared-dl-remove">
          <Trash2 size={14} />
          {t("shared.remove")}
        </Button>
      </li>
    );
  const pct = percentOf(d);
  return (
    <li className="shared-dl" data-testid={`shared-dl-${d.id}`} data-status={d.status}>
      <span className="ring" style={{ ["--pct" as string]: `${pct}%` }}>
        {pct}%
      </span>
      <span className="shared-dl-name entry-name" title={d.fileName}>
        {d.fileName}
      </span>
      <span className="shared-dl-size">
        {d.total > 0 ? `${formatSize(d.received, t)} / ${formatSize(d.total, t)}` : t("shared.received", { size: formatSize(d.received, t) })}
      </span>
      <span className="shared-dl-state" data-testid="shared-dl-state">
        {state}
      </span>
      {d.status === "downloading" && (
        <Button variant="ghost" size="sm" onClick={() => controls.pause(d.id)} data-testid="shared-dl-pause">
          <Pause size={14} />
          {t("shared.pause")}
        </Button>
      )}
      {d.status === "paused" && (
        <Button variant="ghost" size="sm" onClick={() => controls.resume(d.id)} data-testid="shared-dl-resume">
          <Play size={14} />
          {t("shared.resume")}
        </Button>
      )}
      <Button variant="ghost" size="sm" onClick={() => controls.cancel(d.id)} data-testid="shared-dl-cancel">
        <X size={14} />
        {t("common.cancel")}
      </Button>
    </li>
  );
}

export function SharedPanel(p: SharedPanelProps) {
  const t = useT();
  const figures = sharedFigures(p.activity, p.downloads, p.peerId);
  const groups = activityGroups(p.activity, p.peerId);
  const mine = p.downloads.filter((d) => d.peerId === p.peerId);
  const running = mine.filter(isRunning);
  const ordered = [...running, ...mine.filter((d) => !isRunning(d))];
  return (
    <section className="shared-panel" data-testid="shared-panel" data-peer-id={p.peerId}>
      <header className="remote-header">
        <Tooltip content={t("shared.backToChat")}>
          <button className="icon-btn" aria-label={t("shared.backToChat")} onClick={p.onBack} data-testid="shared-back">
            <ArrowLeft size={18} />
          </button>
        </Tooltip>
        <span className="remote-title" title={p.name}>
          {p.name}
        </span>
        {p.entry && (
          <>
            <span className="shared-badge" data-testid="shared-badge" />
            <Tooltip content={t("shared.stopSharingHint")}>
              <Button variant="destructive" size="sm" aria-label={t("shared.stopSharing")} onClick={p.onStop} data-testid="shared-stop">
                <Unplug size={14} />
                {t("shared.stopSharing")}
              </Button>
            </Tooltip>
          </>
        )}
      </header>
      {p.entry && (
        <div className="shared-roots">
          {p.entry.roots.map((r) => (
            <span key={r} className="root-chip" title={r} data-testid="root-chip">
              {rootLabel(r)}
            </span>
          ))}
        </div>
      )}
      <div className="shared-scroll">
        <div className="shared-figures">
          <div>
            <b data-testid="fig-operations">{figures.operations}</b>
            <span>{t("shared.operations")}</span>
          </div>
          <div>
            <b data-testid="fig-tasks">
              {figures.tasks} · {t("shared.completed")} {figures.done}
            </b>
            <span>{t("shared.downloadTasks")}</span>
          </div>
          <div>
            <b data-testid="fig-transferred">{formatSize(figures.transferred, t)}</b>
            <span>{t("shared.transferred")}</span>
          </div>
          <div>
            <b data-testid="fig-active">{figures.active}</b>
            <span>{t("shared.activeDownloads")}</span>
          </div>
        </div>

        <h3 className="shared-heading">
          {t("shared.downloadQueue")}
          <small>{t("shared.realtimeStatus")}</small>
          {running.length > 0 && <span className="shared-inprogress">{t("shared.inProgress", { n: running.length })}</span>}
        </h3>
        {ordered.length === 0 ? (
          <div className="tree-hint">{t("shared.noDownloads")}</div>
        ) : (
          <ul className="shared-dls">
            {ordered.map((d) => (
              <DownloadRow key={d.id} d={d} controls={p.controls} />
            ))}
          </ul>
        )}

        <h3 className="shared-heading">{t("shared.activity")}</h3>
        {groups.length === 0 ? (
          <div className="tree-hint">{t("shared.noActivity")}</div>
        ) : (
          groups.map((g, i) => (
            <div className="activity-group" key={`${g.start}:${i}`} data-testid="activity-group">
              <div className="activity-head">
                {t(i === 0 ? "shared.latestBatch" : "shared.accessBatch")} {sessionTime(g.start)}
                {g.end - g.start >= SESSION_SPAN_SHOWN_MS && ` – ${sessionTime(g.end)}`}
              </div>
              <ul>
                {g.entries.map((e) => (
                  <li key={e.id || `${e.ts}:${e.detail}`} className="activity-entry">
                    {KINDS[e.kind]?.icon ?? <Activity size={14} />}
                    <span className="activity-detail entry-name" title={e.detail}>
                      {e.detail}
                    </span>
                    <span className="activity-time">{entryTime(e.ts)}</span>
                    {KINDS[e.kind] && <span className="activity-tag">{t(KINDS[e.kind].tag)}</span>}
                  </li>
                ))}
              </ul>
            </div>
          ))
        )}
      </div>
    </section>
  );
}

export function SharedBanners({ shares, onStop }: { shares: Readonly<Record<string, SharedEntry>>; onStop: (peerId: string) => void }) {
  const t = useT();
  const ids = Object.keys(shares);
  if (ids.length === 0) return null;
  return (
    <div className="shared-banners">
      {ids.map((id) => (
        <div key={id} className="shared-banner" data-testid={`shared-banner-${id}`}>
          <span className="red-dot" />
          <span className="entry-name">{t("sharedAccess.controlling", { name: shares[id].peerName || t("app.peerDevice") })}</span>
          <Tooltip content={t("sharedAccess.stop")}>
            <button className="icon-btn" aria-label={t("sharedAccess.stop")} onClick={() => onStop(id)} data-testid="shared-banner-stop">
              <X size={14} />
            </button>
          </Tooltip>
        </div>
      ))}
    </div>
  );
}
