// The records of remote access as the core's events and commands give them.

export interface RemoteEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: number;
}

export interface RemoteListing {
  path: string;
  entries: RemoteEntry[];
}

export interface AccessStateEvent {
  peerId: string;
  peerName?: string | null;
  status: string;
  roots?: string[];
  message?: string | null;
}

export interface AccessRequestEvent {
  requestId: string;
  from: string;
  fromName?: string | null;
  fromIp?: string | null;
  reselect?: boolean;
}

export interface AccessSharedEvent {
  peerId: string;
  peerName?: string | null;
  status: string;
  roots?: string[];
}

export interface SharedActivity {
  id: string;
  peerId: string;
  peerName?: string | null;
  kind: string;
  detail: string;
  ts: number;
}

export interface DownloadProgress {
  id: string;
  peerId: string;
  peerName?: string | null;
  fileName: string;
  total: number;
  received: number;
  status: string;
  target?: string;
  error?: string;
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// Peer-supplied records are read field by field: a wrong type becomes its
// empty value rather than reaching a view.
export function readEntry(v: unknown): RemoteEntry | null {
  if (!isObject(v) || typeof v.path !== "string") return null;
  return { name: str(v.name), path: v.path, isDir: v.isDir === true, size: num(v.size), modified: num(v.modified) };
}

export function readEntries(v: unknown): RemoteEntry[] {
  const list = Array.isArray(v) ? v : isObject(v) ? v.entries : null;
  if (!Array.isArray(list)) return [];
  const out: RemoteEntry[] = [];
  for (const e of list) {
    const entry = readEntry(e);
    if (entry) out.push(entry);
  }
  return out;
}

export function readAccessState(v: unknown): AccessStateEvent | null {
  if (!isObject(v) || typeof v.peerId !== "string" || typeof v.status !== "string") return null;
  return { peerId: v.peerId, peerName: str(v.peerName) || null, status: v.status, roots: strings(v.roots), message: str(v.message) || null };
}

export function readAccessRequest(v: unknown): AccessRequestEvent | null {
  if (!isObject(v) || typeof v.requestId !== "string" || typeof v.from !== "string") return null;
  return { requestId: v.requestId, from: v.from, fromName: str(v.fromName) || null, fromIp: str(v.fromIp) || null, reselect: v.reselect === true };
}

export function readAccessShared(v: unknown): AccessSharedEvent | null {
  if (!isObject(v) || typeof v.peerId !== "string" || typeof v.status !== "string") return null;
  return { peerId: v.peerId, peerName: str(v.peerName) || null, status: v.status, roots: strings(v.roots) };
}

export function readActivity(v: unknown): SharedActivity | null {
  if (!isObject(v) || typeof v.peerId !== "string") return null;
  return { id: str(v.id), peerId: v.peerId, peerName: str(v.peerName) || null, kind: str(v.kind), detail: str(v.detail), ts: num(v.ts) };
}

export function readProgress(v: unknown): DownloadProgress | null {
  if (!isObject(v) || typeof v.id !== "string" || typeof v.status !== "string") return null;
  const p: DownloadProgress = {
    id: v.id,
    peerId: str(v.peerId),
    peerName: str(v.peerName) || null,
    fileName: str(v.fileName),
    total: num(v.total),
    received: num(v.received),
    status: v.status,
  };
  if (typeof v.target === "string") p.target = v.target;
  if (typeof v.error === "string") p.error = v.error;
  return p;
}

export const UNFINISHED = new Set(["downloading", "paused"]);
export const isRunning = (p: { status: string }) => UNFINISHED.has(p.status);
