// Pure rules of the remote views: path relations of the grant dialog, the
// activity sessions and figures of the shared panel, and the explorer's
// texts for an entry.

import type { Translate } from "../lib/i18n";
import type { DownloadProgress, RemoteEntry, SharedActivity } from "./types";
import { isRunning } from "./types";

// ---- Grant dialog ----

const trimSeparators = (p: string) => p.replace(/[\\/]+$/, "");

// Lower-cased without trailing separators; a bare root ("/", "C:\") keeps
// its separator so it stays a root of its own.
export function normalisePath(p: string): string {
  const trimmed = trimSeparators(p);
  return (trimmed === "" || /^[A-Za-z]:$/.test(trimmed) ? p.slice(0, trimmed.length + 1) : trimmed).toLowerCase();
}

export function isInside(child: string, parent: string): boolean {
  if (!child || !parent) return false;
  const c = normalisePath(child);
  const p = normalisePath(parent);
  if (c === p) return false;
  const sep = parent.includes("/") && !parent.includes("\\") ? "/" : "\\";
  const prefix = /[\\/]$/.test(p) ? p : p + sep;
  return c.startsWith(prefix);
}

export const isLocked = (path: string, chosen: readonly string[]) => chosen.some((c) => isInside(path, c));

// Choosing a path drops every chosen path inside it; a locked path stays.
export function toggleChosen(chosen: readonly string[], path: string): string[] {
  if (isLocked(path, chosen)) return [...chosen];
  if (chosen.includes(path)) return chosen.filter((c) => c !== path);
  return [...chosen.filter((c) => !isInside(c, path)), path];
}

export type Tick = "ticked" | "half" | "none";
export function tickOf(path: string, chosen: readonly string[]): Tick {
  if (chosen.includes(path) || isLocked(path, chosen)) return "ticked";
  return chosen.some((c) => isInside(c, path)) ? "half" : "none";
}

// A root's label: its last component, or the whole path when nothing is left.
export function rootLabel(path: string): string {
  const trimmed = trimSeparators(path);
  const last = trimmed.split(/[\\/]/).pop() ?? "";
  return last || path;
}

// ---- Shared panel ----

// A pause this long starts a new session of the activity list.
export const SESSION_GAP_MS = 300_000;
// A session this long shows its end time too.
export const SESSION_SPAN_SHOWN_MS = 60_000;

export const SHOWN_KINDS = new Set(["download", "browse", "open"]);

export interface ActivityGroup {
  start: number;
  end: number;
  // Newest first.
  entries: SharedActivity[];
}

// The device's sessions, newest first; a request starts a new one.
export function activityGroups(all: readonly SharedActivity[], peerId: string): ActivityGroup[] {
  const list = all.filter((e) => e.peerId === peerId && (SHOWN_KINDS.has(e.kind) || e.kind === "request")).sort((a, b) => a.ts - b.ts);
  const groups: SharedActivity[][] = [];
  let broken = false;
  for (const e of list) {
    if (e.kind === "request") {
      broken = true;
      continue;
    }
    const cur = groups.at(-1);
    if (!cur || broken || e.ts - cur[cur.length - 1].ts > SESSION_GAP_MS) groups.push([e]);
    else cur.push(e);
    broken = false;
  }
  return groups
    .map((g) => ({ start: g[0].ts, end: g[g.length - 1].ts, entries: [...g].reverse() }))
    .reverse();
}

export interface SharedFigures {
  operations: number;
  tasks: number;
  done: number;
  transferred: number;
  active: number;
}

export function sharedFigures(activity: readonly SharedActivity[], downloads: Iterable<DownloadProgress>, peerId: string): SharedFigures {
  const f = { operations: 0, tasks: 0, done: 0, transferred: 0, active: 0 };
  for (const e of activity) if (e.peerId === peerId && SHOWN_KINDS.has(e.kind)) f.operations++;
  for (const d of downloads) {
    if (d.peerId !== peerId) continue;
    f.tasks++;
    if (d.status === "done") f.done++;
    if (isRunning(d)) f.active++;
    f.transferred += isRunning(d) ? d.received : d.total;
  }
  return f;
}

const zhTime = (ms: number, opts: Intl.DateTimeFormatOptions) =>
  new Intl.DateTimeFormat("zh-CN", { hour12: false, ...opts }).format(new Date(ms));

export const sessionTime = (ms: number) => zhTime(ms, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
export const entryTime = (ms: number) =>
  zhTime(ms, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });

// ---- Explorer ----

export const IMAGE_EXTS = new Set(["jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "avif", "heic"]);
export const VIDEO_EXTS = new Set(["mp4", "m4v", "mov", "webm", "mkv", "avi", "wmv"]);

const extOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};

export function mediaKind(e: Pick<RemoteEntry, "name" | "isDir">): "image" | "video" | null {
  if (e.isDir) return null;
  const ext = extOf(e.name);
  if (IMAGE_EXTS.has(ext)) return "image";
  if (VIDEO_EXTS.has(ext)) return "video";
  return null;
}

export function entryType(e: Pick<RemoteEntry, "name" | "isDir">, t: Translate): string {
  if (e.isDir) return t("remote.folderType");
  const dot = e.name.lastIndexOf(".");
  if (dot <= 0 || dot === e.name.length - 1) return t("remote.fileType");
  return t("remote.extFile", { ext: e.name.slice(dot + 1).toUpperCase() });
}

export function entryDate(ms: number): string {
  if (!ms || !Number.isFinite(ms) || Number.isNaN(new Date(ms).getTime())) return "—";
  return zhTime(ms, { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
}
