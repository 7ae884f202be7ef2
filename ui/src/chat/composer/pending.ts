// Pending files of the composer: entries built from paths, the file URLs that
// drops and clipboards hand over, and the attachment rule that turns pasted or
// dropped data into pending files.

import { extensionOf, fileKind, type FileKind } from "../../lib/fileKinds";
import { localFileUrl } from "../tiles/localFile";

export interface PendingEntry {
  path: string;
  name: string;
  // Only when the file exists.
  size?: number;
  kind: FileKind;
  extension: string;
  image: boolean;
  // The local-file URL of an image.
  thumb?: string;
}

export const INTERNAL_DRAG_TYPE = "application/x-corvane-files";
export const CLIPBOARD_FILES_WAIT_MS = 1200;
export const MAX_PENDING_TILES = 200;

const PICTURE_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  heic: "image/heic",
  heif: "image/heif",
  ico: "image/x-icon",
};

const extOf = (name: string) => (name.includes(".") ? extensionOf(name) : "");
export const isPictureName = (name: string) => extOf(name) in PICTURE_TYPES;
export const pictureType = (name: string) => PICTURE_TYPES[extOf(name)] ?? "image/png";

// A file URL becomes the path it names. The rest after "file://" is decoded
// as a URL path, so a POSIX path keeps its leading "/"; only a Windows drive
// ("/C:/...") loses the slash in front of it.
export function fileUrlToPath(raw: string): string {
  if (!/^file:\/\/\//i.test(raw)) return raw;
  const rest = raw.slice(7);
  let decoded: string;
  try {
    decoded = decodeURIComponent(rest);
  } catch {
    decoded = rest;
  }
  return /^\/[A-Za-z]:/.test(decoded) ? decoded.slice(1) : decoded;
}

export interface Inspected {
  path: string;
  name: string;
  size: number | null;
  exists: boolean;
}

function asInspected(v: unknown): Inspected | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.path !== "string" || r.path === "") return null;
  const name = typeof r.name === "string" && r.name !== "" ? r.name : baseName(r.path);
  const size = typeof r.size === "number" && Number.isFinite(r.size) ? r.size : null;
  return { path: r.path, name, size, exists: r.exists === true };
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export function entryOf(info: Inspected): PendingEntry {
  const kind = fileKind(info.name);
  const image = kind === "image";
  const e: PendingEntry = { path: info.path, name: info.name, kind, extension: extOf(info.name), image };
  if (info.exists && info.size !== null) e.size = info.size;
  if (image) e.thumb = localFileUrl(info.path);
  return e;
}

// Paths to entries: file URLs decoded, paths already pending or repeated
// dropped, the rest inspected. A failed inspection gives nothing.
export async function buildEntries(
  paths: readonly string[],
  pending: ReadonlySet<string>,
  inspect: (paths: string[]) => Promise<unknown>,
): Promise<PendingEntry[]> {
  const seen = new Set<string>();
  const todo: string[] = [];
  for (const raw of paths) {
    if (typeof raw !== "string" || raw === "") continue;
    const p = fileUrlToPath(raw);
    if (p === "" || pending.has(p) || seen.has(p)) continue;
    seen.add(p);
    todo.push(p);
  }
  if (todo.length === 0) return [];
  let answer: unknown;
  try {
    answer = await inspect(todo);
  } catch {
    return [];
  }
  if (!Array.isArray(answer)) return [];
  const out: PendingEntry[] = [];
  const taken = new Set<string>();
  for (const v of answer) {
    const info = asInspected(v);
    if (!info || taken.has(info.path)) continue;
    taken.add(info.path);
    out.push(entryOf(info));
  }
  return out;
}

// Only paths not pending yet are added.
export function appendEntries(current: readonly PendingEntry[], entries: readonly PendingEntry[]): PendingEntry[] {
  const have = new Set(current.map((e) => e.path));
  const add = entries.filter((e) => !have.has(e.path) && (have.add(e.path), true));
  return add.length ? [...current, ...add] : (current as PendingEntry[]);
}

// The internal drag type's paths: a JSON array of non-empty texts, else none.
export function internalPaths(data: string | null | undefined): string[] {
  if (!data) return [];
  try {
    const v = JSON.parse(data) as unknown;
    if (!Array.isArray(v) || v.length === 0) return [];
    return v.every((x) => typeof x === "string" && x !== "") ? (v as string[]) : [];
  } catch {
    return [];
  }
}

// The parts of a DataTransfer the attachment rule looks at.
export interface TransferLike {
  items?: ArrayLike<{ kind: string; type: string; getAsFile(): File | null }> | null;
  files?: ArrayLike<File> | null;
  getData(type: string): string;
}

export interface Attachment {
  pictures: File[];
  hasFileItem: boolean;
  internal: string[];
}

const isPicture = (f: File) => f.type.startsWith("image/") || isPictureName(f.name);

export function collectAttachment(data: TransferLike): Attachment {
  const pictures: File[] = [];
  const keys = new Set<string>();
  let hasFileItem = false;
  const take = (f: File | null) => {
    if (!f || !isPicture(f)) return;
    const key = `${f.size}\u0000${f.type}\u0000${f.name}`;
    if (keys.has(key)) return;
    keys.add(key);
    pictures.push(f);
  };
  const items = data.items ? Array.from(data.items) : [];
  for (const it of items) {
    if (it.kind !== "file") continue;
    hasFileItem = true;
    take(it.getAsFile());
  }
  const files = data.files ? Array.from(data.files) : [];
  if (files.length) hasFileItem = true;
  for (const f of files) take(f);
  let internal: string[];
  try {
    internal = internalPaths(data.getData(INTERNAL_DRAG_TYPE));
  } catch {
    internal = [];
  }
  return { pictures, hasFileItem, internal };
}

export type AttachmentPlan = "none" | "pictures" | "internal" | "clipboard";

export function attachmentPlan(a: Attachment): AttachmentPlan {
  if (a.pictures.length) return "pictures";
  if (a.internal.length) return "internal";
  if (a.hasFileItem) return "clipboard";
  return "none";
}

// A data URL without an image header gets the type its name tells.
export function pictureDataUrl(dataUrl: string, name: string): string {
  if (dataUrl.startsWith("data:image/")) return dataUrl;
  const comma = dataUrl.indexOf(",");
  const head = comma >= 0 ? dataUrl.slice(0, comma) : "data:";
  const body = comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
  const base64 = /;base64$/i.test(head) ? ";base64" : "";
  return `data:${pictureType(name)}${base64},${body}`;
}

export interface AttachmentDeps {
  readDataUrl: (f: File) => Promise<string>;
  saveClipboardImage: (dataUrl: string) => Promise<string>;
  clipboardFiles: () => Promise<unknown>;
  // Turns paths into entries for the device the operation started with.
  addPaths: (paths: string[]) => Promise<void>;
  toast: (text: string) => void;
  t: (key: string, params?: Record<string, string | number>) => string;
  errorText: (err: unknown) => string;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

const TIMED_OUT = Symbol("timeout");

// Carries out a plan other than "none".
export async function runAttachment(plan: AttachmentPlan, a: Attachment, deps: AttachmentDeps): Promise<void> {
  if (plan === "pictures") {
    try {
      const results = await Promise.allSettled(
        a.pictures.map(async (f) => deps.saveClipboardImage(pictureDataUrl(await deps.readDataUrl(f), f.name))),
      );
      const saved = results.flatMap((r) => (r.status === "fulfilled" && typeof r.value === "string" && r.value ? [r.value] : []));
      const failed = results.length - saved.length;
      if (saved.length) await deps.addPaths(saved);
      if (failed > 0) deps.toast(deps.t("chat.pasteImagesFailed", { count: failed }));
    } catch (err) {
      deps.toast(deps.t("chat.pasteImageError", { error: deps.errorText(err) }));
    }
    return;
  }
  if (plan === "internal") {
    try {
      await deps.addPaths(a.internal);
    } catch (err) {
      deps.toast(deps.t("chat.addFilesError", { error: deps.errorText(err) }));
    }
    return;
  }
  if (plan === "clipboard") {
    const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    try {
      const answer = await Promise.race([
        deps.clipboardFiles(),
        new Promise<typeof TIMED_OUT>((resolve) => setTimer(() => resolve(TIMED_OUT), CLIPBOARD_FILES_WAIT_MS)),
      ]);
      if (answer === TIMED_OUT || !Array.isArray(answer)) return;
      const paths = answer.filter((p): p is string => typeof p === "string" && p !== "");
      if (paths.length) await deps.addPaths(paths);
    } catch {
      // A clipboard without a readable file list adds nothing.
    }
  }
}

export function readAsDataUrl(f: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === "string" ? resolve(r.result) : reject(new Error("unreadable")));
    r.onerror = () => reject(r.error ?? new Error("unreadable"));
    r.readAsDataURL(f);
  });
}
