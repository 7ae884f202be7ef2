// The task dock: a download button with a badge of running tasks that opens
// the list of this device's downloads from other devices, with controls.

import { CheckCircle2, CircleAlert, Download, Pause, Play, Trash2, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { formatSize } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Tooltip } from "../theme/kit";
import { badgeText, percentOf, type TaskControls } from "./downloads";
import { isRunning, type DownloadProgress } from "./types";

const LIST_WIDTH = 340;
const EDGE_GAP = 8;

const STATUS_KEYS: Record<string, string> = {
  downloading: "task.statusDownloading",
  paused: "task.statusPaused",
  done: "task.statusDone",
  failed: "task.statusFailed",
  canceled: "task.statusCanceled",
};

function TaskRow({ task, controls }: { task: DownloadProgress; controls: TaskControls }) {
  const t = useT();
  const running = isRunning(task);
  const icon = task.status === "done" ? <CheckCircle2 size={16} /> : task.status === "failed" ? <CircleAlert size={16} /> : <Download size={16} />;
  const sizes =
    task.total > 0 ? `${formatSize(task.received, t)} / ${formatSize(task.total, t)}` : t("task.received", { size: formatSize(task.received, t) });
  return (
    <li className="task-row" data-testid={`task-${task.id}`} data-status={task.status}>
      <span className="task-icon">{icon}</span>
      <div className="task-main">
        <span className="task-name" title={task.fileName}>
          {task.fileName}
        </span>
        <span className="task-from">{t("task.fromPeer", { name: task.peerName || t("app.peerDevice") })}</span>
        <span className="task-state" data-testid="task-state">
          {running ? sizes : STATUS_KEYS[task.status] ? t(STATUS_KEYS[task.status]) : ""}
        </span>
        {running && (
          <div className="task-bar">
            <div className="task-bar-fill" style={{ width: `${percentOf(task)}%` }} />
          </div>
        )}
      </div>
      <div className="task-actions">
        {task.status === "downloading" && (
          <Tooltip content={t("task.pause")}>
            <button className="icon-btn" aria-label={t("task.pauseDownload")} onClick={() => controls.pause(task.id)} data-testid="task-pause">
              <Pause size={14} />
            </button>
          </Tooltip>
        )}
        {task.status === "paused" && (
          <Tooltip content={t("task.resume")}>
            <button className="icon-btn" aria-label={t("task.resumeDownload")} onClick={() => controls.resume(task.id)} data-testid="task-resume">
              <Play size={14} />
            </button>
          </Tooltip>
        )}
        {running ? (
          <button className="icon-btn" aria-label={t("task.cancelDownload")} title={t("task.cancelDownload")} onClick={() => controls.cancel(task.id)} data-testid="task-cancel">
            <X size={14} />
          </button>
        ) : (
          <button className="icon-btn" aria-label={t("task.removeRecord")} title={t("task.removeRecord")} onClick={() => controls.dismiss(task.id)} data-testid="task-remove">
            <Trash2 size={14} />
          </button>
        )}
      </div>
    </li>
  );
}

export function TaskDock({ tasks, label, controls }: { tasks: DownloadProgress[]; label: string; controls: TaskControls }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const dock = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<CSSProperties>({});
  const badge = badgeText(tasks);

  // Centred over the trigger, kept off the window's edges, opening upwards.
  useLayoutEffect(() => {
    if (!open || !trigger.current) return;
    const r = trigger.current.getBoundingClientRect();
    const width = Math.min(LIST_WIDTH, window.innerWidth - 2 * EDGE_GAP);
    const left = Math.max(EDGE_GAP, Math.min(r.left + r.width / 2 - width / 2, window.innerWidth - EDGE_GAP - width));
    setPlace({ position: "fixed", left, width, bottom: window.innerHeight - r.top + EDGE_GAP });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (!dock.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key);
    };
  }, [open]);

  return (
    <div className="task-dock" ref={dock} data-testid="task-dock">
      <Tooltip content={label}>
        <button
          ref={trigger}
          className="icon-btn task-trigger"
          aria-label={label}
          aria-expanded={open}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={() => setOpen((o) => !o)}
          data-testid="task-dock-trigger"
        >
          <Download size={16} />
          {badge && (
            <span className="task-badge" data-testid="task-badge">
              {badge}
            </span>
          )}
        </button>
      </Tooltip>
      {open && (
        <div className="task-list" style={place} role="dialog" aria-label={label} data-testid="task-list">
          <div className="task-head">
            <span>{label}</span>
            <span className="task-count">{tasks.length}</span>
          </div>
          {tasks.length === 0 ? (
            <div className="task-empty">{t("task.empty")}</div>
          ) : (
            <ul>
              {tasks.map((task) => (
                <TaskRow key={task.id} task={task} controls={controls} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
