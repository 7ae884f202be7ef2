// The front end's preferences in local storage: every key begins "corvane.",
// every value is a text, and every read falls back to its default. Writes that
// the storage refuses (its quota) are reported, never half-done.

export interface StorageLike {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const PREFIX = "corvane.";
export const LANG_KEY = "corvane.lang";
export const WINDOW_SIZE_KEY = "corvane.windowSize";
export const SOUND_KEY = "corvane.sound";
export const ACCESS_ALERT_KEY = "corvane.accessAlert";
export const ALIASES_KEY = "corvane.deviceAliases";
export const SIDEBAR_WIDTH_KEY = "corvane.sidebarWidth";
export const DEVICE_ORDER_KEY = "corvane.deviceOrder";
export const SHADOW_PEERS_KEY = "corvane.shadowPeers";
export const SHADOW_MESSAGES_PREFIX = "corvane.shadow.messages.";
export const COMPOSER_HEIGHT_KEY = "corvane.composerHeight";
export const CHAT_ACTIONS_KEY = "corvane.chatActions.visible";
export const NOTE_PREVIEW_MAX_KEY = "corvane.notePreview.maximized";
export const FAVORITE_FILES_VIEW_KEY = "corvane.favoriteFiles.view";

export type Lang = "zh-CN" | "en-US";

export type WriteResult = { ok: true } | { ok: false; error: string };

// Told of every write the storage refused; the shell shows it.
let reportWriteFailure: ((key: string, error: string) => void) | null = null;
export function onWriteFailure(fn: ((key: string, error: string) => void) | null) {
  reportWriteFailure = fn;
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.name ? `${err.name}: ${err.message}` : err.message;
  return String(err);
}

export function readText(storage: StorageLike, key: string): string | null {
  try {
    const v = storage.getItem(key);
    return typeof v === "string" ? v : null;
  } catch {
    return null;
  }
}

function readJson(storage: StorageLike, key: string): unknown {
  const raw = readText(storage, key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

export function writePref(storage: StorageLike, key: string, value: string): WriteResult {
  try {
    storage.setItem(key, value);
    return { ok: true };
  } catch (err) {
    const error = errorText(err);
    reportWriteFailure?.(key, error);
    return { ok: false, error };
  }
}

export function writeJson(storage: StorageLike, key: string, value: unknown): WriteResult {
  return writePref(storage, key, JSON.stringify(value));
}

export function removePref(storage: StorageLike, key: string) {
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to report: the value is unreadable either way.
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function readNumber(storage: StorageLike, key: string): number | null {
  const raw = readText(storage, key);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

export function readLang(storage: StorageLike): Lang {
  const v = readText(storage, LANG_KEY);
  return v === "zh-CN" || v === "en-US" ? v : "en-US";
}

export function readWindowSize(storage: StorageLike): { width: number; height: number } | null {
  const v = readJson(storage, WINDOW_SIZE_KEY);
  if (!isRecord(v)) return null;
  const { width, height } = v;
  if (typeof width !== "number" || typeof height !== "number") return null;
  if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
  return { width, height };
}

export const readSound = (storage: StorageLike) => readText(storage, SOUND_KEY) !== "off";
export const readAccessAlert = (storage: StorageLike) => readText(storage, ACCESS_ALERT_KEY) !== "off";

export function readAliases(storage: StorageLike): Record<string, string> {
  const v = readJson(storage, ALIASES_KEY);
  const out: Record<string, string> = {};
  if (!isRecord(v)) return out;
  for (const [id, alias] of Object.entries(v)) {
    if (typeof alias !== "string") continue;
    const trimmed = alias.trim();
    if (trimmed) out[id] = trimmed;
  }
  return out;
}

export const SIDEBAR_DEFAULT = 304;
export const SIDEBAR_MIN = 240;
export const SIDEBAR_MAX = 480;

export function clampSidebarWidth(n: number | null): number {
  if (n === null || !Number.isFinite(n) || n < SIDEBAR_MIN) return SIDEBAR_DEFAULT;
  return Math.min(n, SIDEBAR_MAX);
}

export const readSidebarWidth = (storage: StorageLike) => clampSidebarWidth(readNumber(storage, SIDEBAR_WIDTH_KEY));

export function readDeviceOrder(storage: StorageLike): string[] {
  const v = readJson(storage, DEVICE_ORDER_KEY);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function readComposerHeight(storage: StorageLike): number {
  const n = readNumber(storage, COMPOSER_HEIGHT_KEY);
  if (n === null || n < 120) return 262;
  return Math.min(n, 360);
}

export interface ChatActionsVisible {
  remote: boolean;
  shared: boolean;
  search: boolean;
  folder: boolean;
  clear: boolean;
}

export function readChatActions(storage: StorageLike): ChatActionsVisible {
  const v = readJson(storage, CHAT_ACTIONS_KEY);
  const r = isRecord(v) ? v : {};
  return {
    remote: r.remote === true,
    shared: r.shared === true,
    search: r.search === true,
    folder: r.folder !== false,
    clear: r.clear === true,
  };
}

export const readNotePreviewMaximized = (storage: StorageLike) => readText(storage, NOTE_PREVIEW_MAX_KEY) === "1";

export const readFavoriteFilesView = (storage: StorageLike): "list" | "grid" =>
  readText(storage, FAVORITE_FILES_VIEW_KEY) === "list" ? "list" : "grid";

// Every "corvane." key with its text, as backups carry them.
export function collectPrefs(storage: StorageLike): Record<string, string> {
  const out: Record<string, string> = {};
  let n: number;
  try {
    n = storage.length;
  } catch {
    return out;
  }
  for (let i = 0; i < n; i++) {
    let key: string | null;
    try {
      key = storage.key(i);
    } catch {
      continue;
    }
    if (!key || !key.startsWith(PREFIX)) continue;
    const v = readText(storage, key);
    if (v !== null) out[key] = v;
  }
  return out;
}

// Puts a map of preferences back: only "corvane." keys with text values are
// taken, everything else is skipped. With `replace` every "corvane." key the
// map lacks goes first. The old set is kept aside: when the storage refuses
// one write, the "corvane." keys are cleared and the old set written again
// (it fitted before, so it fits again), so nothing is half-restored.
export function restorePrefs(
  storage: StorageLike,
  map: unknown,
  { replace = false }: { replace?: boolean } = {},
): WriteResult & { written: number } {
  if (!isRecord(map)) return { ok: true, written: 0 };
  const entries = Object.entries(map).filter(
    (e): e is [string, string] => e[0].startsWith(PREFIX) && typeof e[1] === "string",
  );
  const before = collectPrefs(storage);
  const clear = () => {
    for (const k of Object.keys(collectPrefs(storage))) removePref(storage, k);
  };
  if (replace) clear();
  for (const [k, v] of entries) {
    try {
      storage.setItem(k, v);
    } catch (err) {
      clear();
      for (const [bk, old] of Object.entries(before)) {
        try {
          storage.setItem(bk, old);
        } catch {
          // Cannot happen by the reasoning above; nothing more to do.
        }
      }
      const error = errorText(err);
      reportWriteFailure?.(k, error);
      return { ok: false, error, written: 0 };
    }
  }
  return { ok: true, written: entries.length };
}
