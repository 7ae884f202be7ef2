// The translation editor page: every row of the core's translation table,
// searchable and editable in place, with import and export of workbooks.

import { ArrowLeft, Languages, Loader2, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useBridge } from "../bridge/context";
import { errorText } from "../lib/format";
import { i18n, useT } from "../lib/i18nReact";
import { Button, Input, Tooltip } from "../theme/kit";
import { createTranslationEditor, visibleRows } from "./translationEditor";
import "./translation.css";

const EXCEL = [{ name: "Excel", extensions: ["xlsx", "xls"] }];

export function TranslationEditor({ onBack }: { onBack: () => void }) {
  const t = useT();
  const { commands, shell } = useBridge();
  const [editor] = useState(() =>
    createTranslationEditor({
      commands,
      reloadTranslations: () => i18n.reload(),
      confirm: (message, title) => shell.confirm(message, title),
      pickImport: async (title) => {
        const p = await shell.openDialog({ multiple: false, title, filters: EXCEL });
        return typeof p === "string" ? p : null;
      },
      pickExport: (title) => shell.saveDialog({ defaultPath: "messages.xlsx", title, filters: [{ name: "Excel", extensions: ["xlsx"] }] }),
      t: (key, params) => i18n.t(key, params),
      errorText,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    }),
  );
  useEffect(() => {
    void editor.open();
    return editor.dispose;
  }, [editor]);
  const s = useSyncExternalStore(editor.subscribe, editor.get);
  const rows = useMemo(() => visibleRows(s.rows, s.query), [s.rows, s.query]);
  const locked = s.busy || s.saving;

  return (
    <section className="translation-editor" data-testid="translation-editor">
      <header className="translation-head">
        <Tooltip content={t("translation.back")}>
          <Button variant="ghost" size="icon" aria-label={t("translation.back")} onClick={onBack} data-testid="translation-back">
            <ArrowLeft size={16} />
          </Button>
        </Tooltip>
        <h2>{t("translation.title")}</h2>
        <span className="translation-count" data-testid="translation-count">
          <Languages size={14} />
          {t("translation.total", { count: rows.length })}
        </span>
        <Button variant="outline" size="sm" disabled={locked} onClick={() => void editor.importFile()} data-testid="translation-import">
          {t("translation.import")}
        </Button>
        <Button variant="outline" size="sm" disabled={locked} onClick={() => void editor.exportFile()} data-testid="translation-export">
          {t("translation.export")}
        </Button>
        <Button size="sm" disabled={locked || s.dirty.length === 0} onClick={() => void editor.save()} data-testid="translation-save">
          {s.saving && <Loader2 size={14} className="spin" />}
          {t("translation.save")}
          {s.dirty.length > 0 ? ` (${s.dirty.length})` : ""}
        </Button>
      </header>
      <label className="translation-search">
        <Search size={14} />
        <Input
          value={s.query}
          placeholder={t("translation.searchPlaceholder")}
          onChange={(e) => editor.setQuery(e.target.value)}
          data-testid="translation-search"
        />
      </label>
      {s.note && (
        <div className="translation-note" role="status" data-testid="translation-note">
          {s.note}
        </div>
      )}
      {s.error && (
        <div className="translation-error" role="alert" data-testid="translation-error">
          {s.error}
        </div>
      )}
      <div className="translation-list">
        {s.loading ? (
          <div className="translation-loading">
            <Loader2 size={16} className="spin" />
            {t("translation.loading")}
          </div>
        ) : (
          <>
            <div className="translation-row translation-row-head">
              <span>{t("translation.zh")}</span>
              <span>{t("translation.en")}</span>
              <span />
            </div>
            {rows.length === 0 && <div className="translation-empty">{t("translation.empty")}</div>}
            {rows.map((r) => {
              const dirty = s.dirty.includes(r.key);
              return (
                <div key={r.key} className={`translation-row${dirty ? " dirty" : ""}`} data-testid="translation-row" data-key={r.key} data-dirty={dirty}>
                  <textarea rows={1} value={r.zh} title={r.zh} aria-label={t("translation.zh")} onChange={(e) => editor.edit(r.key, "zh", e.target.value)} />
                  <textarea rows={1} value={r.en} title={r.en} aria-label={t("translation.en")} onChange={(e) => editor.edit(r.key, "en", e.target.value)} />
                  <Tooltip content={t("translation.delete")}>
                    <button
                      type="button"
                      className="translation-delete"
                      aria-label={t("translation.delete")}
                      disabled={locked}
                      onClick={() => void editor.remove(r.key)}
                      data-testid="translation-delete"
                    >
                      <Trash2 size={14} />
                    </button>
                  </Tooltip>
                </div>
              );
            })}
          </>
        )}
      </div>
    </section>
  );
}
