// The data section: backup and migration, the local backups, reset, and the
// import preview dialog over it.

import { Dialog as RDialog } from "radix-ui";
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { Commands } from "../bridge/commands";
import type { ShellApi } from "../bridge/shellApi";
import type { ShellEvent, Subscriptions } from "../bridge/subscriptions";
import { useEvent } from "../bridge/useEvent";
import type { ProgressEvent } from "../bridge/types";
import { errorText, formatArchiveSize, formatArchiveTime } from "../lib/format";
import type { Translate } from "../lib/i18n";
import type { StorageLike } from "../lib/prefs";
import { Button, Input } from "../theme/kit";
import { createDataSection, estimateBytes, type DataOptions, type DataSection, type DataValues } from "./dataSection";
import { Group, Row } from "./rows";

const OPTION_KEYS: [keyof DataOptions, string][] = [
  ["history", "settings.data.includeHistory"],
  ["notes", "settings.data.includeNotes"],
  ["trust", "settings.data.includeTrust"],
  ["files", "settings.data.includeFiles"],
];

function progressLabel(d: DataValues, t: Translate, kind: "export" | "import" | "restore", idle: string) {
  if (d.busy !== kind) return idle;
  const key = kind === "export" ? "settings.data.exporting" : kind === "import" ? "settings.data.importing" : "settings.data.restoring";
  return t(key, { percent: d.percent });
}

function ImportPreviewDialog({ d, data, t }: { d: DataValues; data: DataSection; t: Translate }) {
  const p = d.preview;
  const running = d.busy !== "";
  return (
    <RDialog.Root open={p !== null} onOpenChange={(open) => !open && data.closePreview()}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay settings-preview-overlay" />
        <RDialog.Content
          className="dialog-content settings-preview"
          data-testid="import-preview"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => running && e.preventDefault()}
          onPointerDownOutside={(e) => running && e.preventDefault()}
        >
          <RDialog.Title className="dialog-title">{t("settings.data.importTitle")}</RDialog.Title>
          {p && (
            <>
              <div className="settings-preview-line" data-testid="import-summary">
                {t("settings.data.importSummary", { name: p.deviceName || p.deviceId, time: formatArchiveTime(p.exportedAt) })}
              </div>
              <div className="settings-preview-line" data-testid="import-stats">
                {t("settings.data.importStats", { messages: p.messages, files: p.files })}
              </div>
              <div className="settings-preview-line" data-testid="import-size">
                {formatArchiveSize(p.fileBytes)}
                {p.encrypted ? ` · ${t("settings.data.encrypted")}` : ""}
              </div>
              {d.error && (
                <div className="settings-error" role="alert" data-testid="import-error">
                  {d.error}
                </div>
              )}
              {p.encrypted && (
                <Input
                  type="password"
                  autoFocus
                  value={d.password}
                  placeholder={t("settings.data.password")}
                  disabled={running}
                  onChange={(e) => data.setPassword(e.target.value)}
                  data-testid="import-password"
                />
              )}
              <div className="settings-modes" role="radiogroup" aria-label={t("settings.data.mode")}>
                {(["replace", "merge"] as const).map((m) => (
                  <button
                    key={m}
                    type="button"
                    role="radio"
                    aria-checked={d.mode === m}
                    disabled={running}
                    className={`settings-mode${d.mode === m ? " selected" : ""}`}
                    onClick={() => data.setMode(m)}
                    data-testid={`import-mode-${m}`}
                  >
                    <span className="settings-row-title">{t(m === "replace" ? "settings.data.modeReplace" : "settings.data.modeMerge")}</span>
                    <span className="settings-row-hint">{t(m === "replace" ? "settings.data.modeReplaceHint" : "settings.data.modeMergeHint")}</span>
                  </button>
                ))}
              </div>
              <div className="confirm-footer">
                <Button variant="outline" disabled={running} onClick={data.closePreview} data-testid="import-cancel">
                  {t("settings.data.cancel")}
                </Button>
                <Button disabled={running} onClick={() => void data.startImport()} data-testid="import-start">
                  {progressLabel(d, t, "import", t("settings.data.startImport"))}
                </Button>
              </div>
            </>
          )}
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}

export function DataSectionView({
  t,
  commands,
  shell,
  subscriptions,
  storage,
  onReset,
}: {
  t: Translate;
  commands: Commands;
  shell: ShellApi;
  subscriptions: Subscriptions;
  storage: StorageLike;
  onReset: () => void;
}) {
  // Made when the section shows and forgotten when it is left.
  const [data] = useState(() =>
    createDataSection({
      commands,
      dialogs: shell,
      storage,
      t,
      errorText,
      now: () => new Date(),
    }),
  );
  useEffect(() => data.show(), [data]);
  const onProgress = useCallback((ev: ShellEvent) => data.progress(ev.payload as ProgressEvent), [data]);
  useEvent(subscriptions, "backup://progress", onProgress);
  const d = useSyncExternalStore(data.subscribe, data.get);
  const running = d.busy !== "";

  return (
    <div className="settings-data" data-testid="settings-data">
      {d.error && !d.preview && (
        <div className="settings-error" role="alert" data-testid="data-error">
          {d.error}
        </div>
      )}
      {d.notice && (
        <div className="settings-notice" data-testid="data-notice">
          {d.notice}
        </div>
      )}
      {d.restartNote && (
        <div className="settings-notice settings-restart" data-testid="data-restart-note">
          <span>{d.restartNote}</span>
          <Button size="sm" onClick={() => void data.restart()} data-testid="data-restart">
            {t("settings.data.restartNow")}
          </Button>
        </div>
      )}
      <Group title={t("settings.section.data")}>
        <Row title={t("settings.data.export")} />
        <Row title={t("settings.data.range")}>
          <div className="settings-checks">
            {OPTION_KEYS.map(([key, label]) => (
              <label key={key} className="settings-check">
                <input
                  type="checkbox"
                  checked={d.options[key]}
                  disabled={running}
                  onChange={(e) => data.setOption(key, e.target.checked)}
                  data-testid={`data-include-${key}`}
                />
                {t(label)}
              </label>
            ))}
          </div>
        </Row>
        <Row title="" hint={<span data-testid="data-estimate">{t("settings.data.estimate", { size: formatArchiveSize(estimateBytes(d.usage, d.options.files)) })}</span>}>
          <Button size="sm" disabled={running} onClick={() => void data.exportData()} data-testid="data-export">
            {progressLabel(d, t, "export", t("settings.data.exportAction"))}
          </Button>
        </Row>
        <Row title={t("settings.data.import")}>
          <Button variant="outline" size="sm" disabled={running} onClick={() => void data.chooseImport()} data-testid="data-import">
            {t("settings.data.importAction")}
          </Button>
        </Row>
      </Group>
      <Group title={t("settings.data.backups")} testId="data-backups">
        {d.backups.length === 0 ? (
          <Row title={t("settings.data.empty")} />
        ) : (
          d.backups.map((b) => (
            <Row key={b.name} title={formatArchiveTime(b.createdAt)} hint={formatArchiveSize(b.size)} testId="backup-row">
              <Button variant="outline" size="sm" disabled={running} onClick={() => void data.restore(b.name)} data-testid="backup-restore">
                {progressLabel(d, t, "restore", t("settings.data.restore"))}
              </Button>
            </Row>
          ))
        )}
      </Group>
      <Group title={t("settings.section.other")}>
        <Row title={t("settings.resetApp")}>
          <Button variant="destructive" size="sm" disabled={running} onClick={onReset} data-testid="data-reset">
            {t("common.reset")}
          </Button>
        </Row>
      </Group>
      <ImportPreviewDialog d={d} data={data} t={t} />
    </div>
  );
}
