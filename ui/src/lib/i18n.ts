// The translation store: rows from the core's database, the chosen language,
// lookup with "{name}" placeholders and a change counter for the views.

import type { I18nRow } from "../bridge/types";
import { LANG_KEY, readLang, type Lang, type StorageLike, writePref } from "./prefs";

export type { Lang };
export type Params = Record<string, string | number>;
export type Translate = (key: string, params?: Params) => string;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fillParams(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function lookup(rows: ReadonlyMap<string, I18nRow>, lang: Lang, key: string, params?: Params): string {
  const row = rows.get(key);
  const zh = typeof row?.zh === "string" ? row.zh.trim() : "";
  const en = typeof row?.en === "string" ? row.en.trim() : "";
  const text = lang === "en-US" ? en || zh || key : zh || en || key;
  return fillParams(text, params);
}

export function rowsToMap(rows: unknown): Map<string, I18nRow> {
  const map = new Map<string, I18nRow>();
  if (!Array.isArray(rows)) return map;
  for (const r of rows) {
    if (typeof r !== "object" || r === null) continue;
    const row = r as I18nRow;
    if (typeof row.key !== "string" || row.key === "") continue;
    map.set(row.key, row);
  }
  return map;
}

// Resolves when `p` settles or after `ms`, whichever comes first; never rejects.
export function waitAtMost(
  p: Promise<unknown>,
  ms: number,
  setTimer: (fn: () => void, ms: number) => unknown = (fn, t) => setTimeout(fn, t),
): Promise<void> {
  return new Promise<void>((resolve) => {
    setTimer(resolve, ms);
    p.then(
      () => resolve(),
      () => resolve(),
    );
  });
}

export interface I18nDeps {
  storage: StorageLike;
  load: () => Promise<{ rows: I18nRow[] }>;
  setCoreLang: (lang: Lang) => Promise<unknown>;
  setDocumentLang: (lang: Lang) => void;
}

export function createI18n(deps: I18nDeps) {
  let rows = new Map<string, I18nRow>();
  let lang: Lang = readLang(deps.storage);
  let version = 0;
  const listeners = new Set<() => void>();

  function changed() {
    version += 1;
    for (const l of [...listeners]) l();
  }

  const t: Translate = (key, params) => lookup(rows, lang, key, params);

  function setLang(next: Lang) {
    if (next === lang) return;
    lang = next;
    writePref(deps.storage, LANG_KEY, next);
    deps.setDocumentLang(next);
    changed();
    deps.setCoreLang(next).catch(() => {});
  }

  async function loadAtStart() {
    deps.setDocumentLang(lang);
    try {
      const answer = await deps.load();
      rows = rowsToMap(answer?.rows);
      changed();
    } catch {
      // Keys show as themselves until rows arrive.
    }
    await deps.setCoreLang(lang).catch(() => {});
  }

  async function reload() {
    const answer = await deps.load();
    rows = rowsToMap(answer?.rows);
    changed();
  }

  return {
    t,
    lang: () => lang,
    setLang,
    loadAtStart,
    reload,
    version: () => version,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type I18n = ReturnType<typeof createI18n>;
