// The data section's state: usage and the local backups, export with its
// choices, the import preview with password and mode, restore, and the
// front end's preferences carried into and out of the archives. One
// operation runs at a time.

import type {
  BackupListItem,
  DataUsage,
  ExportOptions,
  ExportResult,
  ImportMode,
  ImportPreview,
  ImportResult,
  ProgressEvent,
} from "../bridge/types";
import type { OpenDialogOptions, SaveDialogOptions } from "../bridge/shellApi";
import { collectPrefs, restorePrefs, type StorageLike } from "../lib/prefs";
import { createStore } from "../lib/store";

export type Busy = "" | "export" | "import" | "restore";

export interface DataOptions {
  history: boolean;
  notes: boolean;
  trust: boolean;
  files: boolean;
}

export interface DataValues {
  usage: DataUsage | null;
  options: DataOptions;
  busy: Busy;
  percent: number;
  notice: string;
  error: string;
  restartNote: string;
  backups: BackupListItem[];
  preview: ImportPreview | null;
  importPath: string;
  password: string;
  mode: ImportMode;
}

export interface DataCommands {
  dataUsage: () => Promise<DataUsage>;
  listBackups: () => Promise<BackupListItem[]>;
  exportData: (target: string, options: ExportOptions, localStorage: Record<string, string>) => Promise<ExportResult>;
  previewImport: (path: string) => Promise<ImportPreview>;
  importData: (path: string, password: string | null, mode: ImportMode, localStorage: Record<string, string>) => Promise<ImportResult>;
  restoreBackup: (name: string, localStorage: Record<string, string>) => Promise<ImportResult>;
  restartApp: () => Promise<unknown>;
}

export interface DataDialogs {
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  openDialog: (options: OpenDialogOptions) => Promise<string | string[] | null>;
  confirm: (message: string, title?: string) => Promise<boolean>;
}

export interface DataDeps {
  commands: DataCommands;
  dialogs: DataDialogs;
  storage: StorageLike;
  t: (key: string, params?: Record<string, string | number>) => string;
  errorText: (err: unknown) => string;
  now: () => Date;
}

export const BACKUP_FILTER = { name: "Tosvari File Transfer backup", extensions: ["zip"] };

const pad2 = (n: number) => String(n).padStart(2, "0");

export function exportFileName(d: Date): string {
  return `TosvariFileTransfer-${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}.corvane.zip`;
}

export function progressPercent(p: ProgressEvent | null | undefined): number | null {
  if (!p || typeof p.total !== "number" || !(p.total > 0) || typeof p.transferred !== "number") return null;
  return Math.max(0, Math.min(100, Math.round((p.transferred / p.total) * 100)));
}

// The size the archive is expected to have: the stores, plus the received
// files when they go along.
export function estimateBytes(usage: DataUsage | null, withFiles: boolean): number {
  if (!usage) return 0;
  return (usage.dataBytes || 0) + (withFiles ? usage.fileBytes || 0 : 0);
}

const initial = (): DataValues => ({
  usage: null,
  options: { history: true, notes: true, trust: true, files: true },
  busy: "",
  percent: 0,
  notice: "",
  error: "",
  restartNote: "",
  backups: [],
  preview: null,
  importPath: "",
  password: "",
  mode: "replace",
});

export function createDataSection(deps: DataDeps) {
  const { commands, dialogs, t } = deps;
  const store = createStore<DataValues>(initial());
  const patch = (p: Partial<DataValues>) => store.set((cur) => ({ ...cur, ...p }));
  const busy = () => store.get().busy !== "";

  async function refresh() {
    const [usage, backups] = await Promise.allSettled([commands.dataUsage(), commands.listBackups()]);
    if (usage.status === "fulfilled") patch({ usage: usage.value });
    if (backups.status === "fulfilled" && Array.isArray(backups.value)) patch({ backups: backups.value });
  }

  // The archive's preferences come back into local storage; a replace
  // drops the keys the archive does not have.
  function putPrefsBack(result: ImportResult, replace: boolean) {
    restorePrefs(deps.storage, result.localStorage ?? {}, { replace: replace && result.hasLocalStorage === true });
  }

  async function run(kind: Exclude<Busy, "">, body: () => Promise<void>) {
    patch({ busy: kind, percent: 0 });
    try {
      await body();
    } finally {
      patch({ busy: "", percent: 0 });
      await refresh();
    }
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    // Each showing of the section starts afresh.
    show() {
      store.set(initial());
      void refresh();
    },
    refresh,
    progress(p: ProgressEvent | null | undefined) {
      const percent = progressPercent(p);
      if (percent !== null && busy()) patch({ percent });
    },
    setOption(key: keyof DataOptions, on: boolean) {
      if (busy()) return;
      patch({ options: { ...store.get().options, [key]: on } });
    },
    setPassword: (password: string) => patch({ password }),
    setMode(mode: ImportMode) {
      if (!busy()) patch({ mode });
    },

    async exportData() {
      if (busy()) return;
      patch({ error: "", notice: "", restartNote: "" });
      const target = await dialogs.saveDialog({ defaultPath: exportFileName(deps.now()), filters: [BACKUP_FILTER] });
      if (!target) return;
      const o = store.get().options;
      const options: ExportOptions = { includeHistory: o.history, includeNotes: o.notes, includeTrust: o.trust, includeFiles: o.files };
      await run("export", async () => {
        try {
          const result = await commands.exportData(target, options, collectPrefs(deps.storage));
          patch({ notice: t("settings.data.exportDone", { path: result.path }) });
        } catch (err) {
          patch({ error: deps.errorText(err) });
        }
      });
    },

    async chooseImport() {
      if (busy()) return;
      patch({ error: "", notice: "", restartNote: "" });
      const chosen = await dialogs.openDialog({ multiple: false, filters: [BACKUP_FILTER] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      try {
        const preview = await commands.previewImport(path);
        patch({ preview, importPath: path, password: "", mode: "replace" });
      } catch (err) {
        patch({ error: deps.errorText(err) });
      }
    },

    // The preview dialog cannot be dismissed while something runs.
    closePreview() {
      if (!busy()) patch({ preview: null, error: "" });
    },

    async startImport() {
      const s = store.get();
      if (busy() || !s.preview) return;
      patch({ error: "" });
      const encrypted = s.preview.encrypted === true;
      if (encrypted && s.password === "") {
        patch({ error: t("settings.data.needPassword") });
        return;
      }
      await run("import", async () => {
        try {
          const result = await commands.importData(s.importPath, encrypted ? s.password : null, s.mode, collectPrefs(deps.storage));
          putPrefsBack(result, s.mode === "replace");
          patch({ preview: null, notice: "", restartNote: t("settings.data.importDone") });
        } catch (err) {
          patch({ error: deps.errorText(err) });
        }
      });
    },

    async restore(name: string) {
      if (busy()) return;
      patch({ error: "", notice: "", restartNote: "" });
      if (!(await dialogs.confirm(t("settings.data.restoreConfirm")))) return;
      await run("restore", async () => {
        try {
          const result = await commands.restoreBackup(name, collectPrefs(deps.storage));
          putPrefsBack(result, true);
          patch({ restartNote: t("settings.data.restoreDone") });
        } catch (err) {
          patch({ error: deps.errorText(err) });
        }
      });
    },

    restart: () => commands.restartApp().catch((err) => patch({ error: deps.errorText(err) })),
  };
}

export type DataSection = ReturnType<typeof createDataSection>;
