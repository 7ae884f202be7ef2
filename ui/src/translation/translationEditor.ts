// The translation editor's state: the core's rows with unsaved edits, the
// dirty keys in the order of their first edit, and short-lived notes and
// errors. Framework-free; every change that reaches the core reloads the
// page's translations so that new texts show at once.

import type { I18nRow } from "../bridge/types";
import type { Translate } from "../lib/i18n";
import { createStore } from "../lib/store";

export const NOTE_MS = 3_200;
export const ERROR_MS = 6_000;

export interface EditorValues {
  rows: I18nRow[];
  loading: boolean;
  busy: boolean;
  saving: boolean;
  query: string;
  dirty: string[];
  note: string;
  error: string;
}

export interface TranslationEditorDeps {
  commands: {
    i18nLoad: () => Promise<{ rows: I18nRow[] }>;
    i18nUpsertRow: (row: I18nRow) => Promise<unknown>;
    i18nDeleteRow: (key: string) => Promise<unknown>;
    i18nImport: (path: string) => Promise<unknown>;
    i18nExport: (path: string) => Promise<unknown>;
  };
  reloadTranslations: () => Promise<unknown>;
  confirm: (message: string, title: string) => Promise<boolean>;
  pickImport: (title: string) => Promise<string | null>;
  pickExport: (title: string) => Promise<string | null>;
  t: Translate;
  errorText: (err: unknown) => string;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export function visibleRows(rows: readonly I18nRow[], query: string): I18nRow[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...rows];
  return rows.filter((r) => (r.zh ?? "").toLowerCase().includes(q) || (r.en ?? "").toLowerCase().includes(q));
}

const rowsOf = (answer: unknown): I18nRow[] => {
  const rows = (answer as { rows?: unknown } | null)?.rows;
  return Array.isArray(rows) ? (rows as I18nRow[]) : [];
};

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function createTranslationEditor(deps: TranslationEditorDeps) {
  const { commands, t } = deps;
  const store = createStore<EditorValues>({ rows: [], loading: true, busy: false, saving: false, query: "", dirty: [], note: "", error: "" });
  const set = (patch: Partial<EditorValues>) => store.set((cur) => ({ ...cur, ...patch }));
  const timers: Record<"note" | "error", unknown> = { note: null, error: null };

  // A new text restarts its own clock.
  function flash(which: "note" | "error", text: string) {
    if (timers[which] !== null) deps.clearTimer(timers[which]);
    set({ [which]: text });
    timers[which] = deps.setTimer(() => {
      timers[which] = null;
      set({ [which]: "" });
    }, which === "note" ? NOTE_MS : ERROR_MS);
  }
  const fail = (err: unknown) => flash("error", deps.errorText(err));
  const idle = () => !store.get().busy && !store.get().saving;
  const reloadPage = () => deps.reloadTranslations().catch(() => {});

  return {
    get: store.get,
    subscribe: store.subscribe,

    async open() {
      try {
        set({ rows: rowsOf(await commands.i18nLoad()) });
      } catch (err) {
        fail(err);
      } finally {
        set({ loading: false });
      }
    },

    setQuery: (query: string) => set({ query }),

    edit(key: string, field: "zh" | "en", text: string) {
      store.set((cur) => ({
        ...cur,
        rows: cur.rows.map((r) => (r.key === key ? { ...r, [field]: text } : r)),
        dirty: cur.dirty.includes(key) ? cur.dirty : [...cur.dirty, key],
      }));
    },

    async save() {
      const { dirty } = store.get();
      if (dirty.length === 0 || !idle()) return;
      set({ saving: true, note: "", error: "" });
      try {
        let sent = 0;
        for (const key of dirty) {
          const row = store.get().rows.find((r) => r.key === key);
          if (!row) continue;
          await commands.i18nUpsertRow(row);
          sent += 1;
        }
        await reloadPage();
        set({ dirty: [] });
        flash("note", t("translation.saved", { count: sent }));
      } catch (err) {
        fail(err);
      } finally {
        set({ saving: false });
      }
    },

    async remove(key: string) {
      if (!idle()) return;
      const ok = await deps.confirm(t("translation.deleteConfirm"), t("translation.delete")).catch(() => false);
      if (!ok) return;
      set({ busy: true, error: "" });
      try {
        await commands.i18nDeleteRow(key);
        store.set((cur) => ({ ...cur, rows: cur.rows.filter((r) => r.key !== key), dirty: cur.dirty.filter((k) => k !== key) }));
        await reloadPage();
        flash("note", t("translation.deleted"));
      } catch (err) {
        fail(err);
      } finally {
        set({ busy: false });
      }
    },

    async importFile() {
      if (!idle()) return;
      const path = await deps.pickImport(t("translation.import")).catch(() => null);
      if (!path) return;
      set({ busy: true, error: "" });
      try {
        const result = (await commands.i18nImport(path)) as { added?: unknown; updated?: unknown } | null;
        set({ rows: rowsOf(await commands.i18nLoad()), dirty: [] });
        await reloadPage();
        flash("note", t("translation.imported", { added: count(result?.added), updated: count(result?.updated) }));
      } catch (err) {
        fail(err);
      } finally {
        set({ busy: false });
      }
    },

    async exportFile() {
      if (!idle()) return;
      const path = await deps.pickExport(t("translation.export")).catch(() => null);
      if (!path) return;
      set({ busy: true, error: "" });
      try {
        await commands.i18nExport(path);
        flash("note", t("translation.exported", { path }));
      } catch (err) {
        fail(err);
      } finally {
        set({ busy: false });
      }
    },

    dispose() {
      for (const h of Object.values(timers)) if (h !== null) deps.clearTimer(h);
    },
  };
}

export type TranslationEditorStore = ReturnType<typeof createTranslationEditor>;
