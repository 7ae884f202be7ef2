// The sections of the settings page other than data: views over the page's
// values with the page's operations as callbacks.

import { Check, Copy, Download } from "lucide-react";
import type { Translate } from "../lib/i18n";
import type { Lang } from "../lib/prefs";
import { Button, Input } from "../theme/kit";
import { DEFAULT_HOTKEY } from "./hotkey";
import { Group, Row, Switch } from "./rows";
import { NICKNAME_MAX, releaseNoteLines, type SettingsPage, type SettingsValues } from "./settingsPage";

export const APP_VERSION = "0.1.169";

interface SectionProps {
  s: SettingsValues;
  page: SettingsPage;
  t: Translate;
}

export function GeneralSection({
  s,
  page,
  t,
  code,
  onChooseFolder,
  onOpenDownloadDir,
  onReset,
}: SectionProps & { code: string; onChooseFolder: () => void; onOpenDownloadDir: () => void; onReset: () => void }) {
  return (
    <>
      <Group title={t("settings.section.files")}>
        <Row title={t("settings.savePath")}>
          <Input
            className="settings-path"
            value={s.path}
            disabled={s.saving}
            onChange={(e) => page.setPath(e.target.value)}
            onBlur={() => void page.save()}
            aria-label={t("settings.savePath")}
            data-testid="settings-path"
          />
          {/* Left enabled while saving: a disabled button would drop the focus out of the page. */}
          <Button variant="outline" size="sm" onClick={onChooseFolder} data-testid="settings-choose-folder">
            {t("common.choose")}
          </Button>
        </Row>
        <Row title={t("settings.openDownloadDir")}>
          <Button variant="outline" size="sm" onClick={onOpenDownloadDir} data-testid="settings-open-folder">
            {t("common.open")}
          </Button>
        </Row>
      </Group>
      <Group title={t("settings.section.reminders")}>
        <Row title={t("settings.sound")}>
          <Switch checked={s.sound} onChange={page.setSound} label={t("settings.sound")} testId="switch-sound" />
        </Row>
        <Row title={t("settings.accessAlert")}>
          <Switch checked={s.accessAlert} onChange={page.setAccessAlert} label={t("settings.accessAlert")} testId="switch-access-alert" />
        </Row>
      </Group>
      <Group title={t("settings.section.basic")}>
        <Row title={t("settings.nickname")}>
          <Input
            className="settings-nickname"
            value={s.nickname}
            maxLength={NICKNAME_MAX}
            disabled={s.saving}
            onChange={(e) => page.setNickname(e.target.value)}
            onBlur={() => void page.save()}
            aria-label={t("settings.nickname")}
            data-testid="settings-nickname"
          />
        </Row>
        {!s.storeBuild && (
          <Row title={t("settings.contextMenu")} testId="row-context-menu">
            <Switch checked={s.contextMenu} onChange={(on) => void page.setContextMenu(on)} label={t("settings.contextMenu")} testId="switch-context-menu" />
          </Row>
        )}
        {!s.storeBuild && (
          <Row title={t("settings.autostart")} testId="row-autostart">
            <Switch checked={s.autostart} onChange={(on) => void page.setAutostart(on)} label={t("settings.autostart")} testId="switch-autostart" />
          </Row>
        )}
      </Group>
      <Group title={t("settings.section.device")}>
        <Row title={t("settings.deviceCode")}>
          <code className="settings-code" data-testid="settings-device-code">
            {code}
          </code>
          <Button variant="outline" size="sm" onClick={() => void page.copyCode(code)} data-testid="settings-copy-code">
            {s.copied ? <Check /> : <Copy />}
            {s.copied ? t("common.copied") : t("common.copy")}
          </Button>
        </Row>
      </Group>
      <Group title={t("settings.section.other")}>
        <Row title={t("settings.resetApp")}>
          <Button variant="destructive" size="sm" onClick={onReset} data-testid="settings-reset">
            {t("common.reset")}
          </Button>
        </Row>
      </Group>
    </>
  );
}

export function ShortcutsSection({ s, page, t }: SectionProps) {
  const hint = s.recording ? t("settings.hotkey.recording") : s.hotkeyEnabled ? t("settings.hotkey.screenshotHint") : t("settings.hotkey.disabledHint");
  const shown = s.recording ? s.candidate || t("settings.hotkey.rerecord") : s.hotkey;
  return (
    <Group title={t("settings.section.shortcuts")}>
      <Row title={t("settings.hotkey.global")} hint={t("settings.hotkey.globalHint")}>
        <Switch checked={s.hotkeyEnabled} onChange={(on) => void page.setHotkeyEnabled(on)} label={t("settings.hotkey.global")} testId="switch-hotkey" />
      </Row>
      <Row title={t("settings.hotkey.screenshot")} hint={<span data-testid="hotkey-hint">{hint}</span>}>
        <div
          role="textbox"
          aria-readonly="true"
          aria-label={t("settings.hotkey.screenshot")}
          aria-disabled={!s.hotkeyEnabled}
          tabIndex={s.hotkeyEnabled ? 0 : -1}
          className={`settings-hotkey${s.hotkeyEnabled ? "" : " dimmed"}${s.recording ? " recording" : ""}`}
          onFocus={() => page.focusHotkey()}
          onBlur={() => void page.blurHotkey()}
          data-testid="hotkey-field"
        >
          {shown}
        </div>
        {s.hotkeyEnabled && !s.recording && s.hotkey !== DEFAULT_HOTKEY && (
          <Button
            variant="outline"
            size="sm"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => void page.resetHotkey()}
            data-testid="hotkey-reset"
          >
            {t("settings.hotkey.reset")}
          </Button>
        )}
      </Row>
    </Group>
  );
}

export function LanguageSection({ t, lang, onLang, onOpenTranslations }: { t: Translate; lang: Lang; onLang: (l: Lang) => void; onOpenTranslations: () => void }) {
  const choices: [Lang, string][] = [
    ["zh-CN", "settings.languageZh"],
    ["en-US", "settings.languageEn"],
  ];
  return (
    <>
      <Group title={t("settings.section.language")}>
        <Row title={t("settings.language")} hint={t("settings.languageHint")}>
          {choices.map(([l, key]) => (
            <Button key={l} variant={lang === l ? "default" : "outline"} size="sm" disabled={lang === l} onClick={() => onLang(l)} data-testid={`settings-lang-${l}`}>
              {t(key)}
            </Button>
          ))}
        </Row>
      </Group>
      <Group title={t("settings.section.translation")}>
        <Row title={t("settings.translationManager")} hint={t("settings.translationManagerHint")}>
          <Button variant="outline" size="sm" onClick={onOpenTranslations} data-testid="settings-open-translations">
            {t("common.open")}
          </Button>
        </Row>
      </Group>
    </>
  );
}

export function AboutSection({ s, page, t }: SectionProps) {
  const notes = releaseNoteLines(s.update);
  return (
    <Group title={t("settings.nav.about")}>
      <Row title={t("settings.about.appName")}>
        <span>{t("app.name")}</span>
      </Row>
      <Row title={t("settings.about.version")}>
        <span data-testid="settings-version">{APP_VERSION}</span>
      </Row>
      {!s.storeBuild && (
        <Row title={t("settings.about.softwareUpdate")} testId="row-update">
          <Button variant="outline" size="sm" disabled={s.updateBusy} onClick={() => void page.checkUpdate()} data-testid="settings-check-update">
            {s.updateBusy ? t("settings.about.wait") : t("settings.about.checkUpdate")}
          </Button>
          {s.update && (
            <Button size="sm" disabled={s.updateBusy} onClick={() => void page.installUpdate()} data-testid="settings-install-update">
              <Download />
              {t("settings.about.install", { version: s.update.version })}
            </Button>
          )}
        </Row>
      )}
      {!s.storeBuild && s.update && (
        <Row
          title={t("settings.about.releaseNotes")}
          hint={
            <>
              <div>{t("settings.about.versionLine", { version: s.update.version })}</div>
              {notes.map((n, i) => (
                <div key={i}>{n}</div>
              ))}
            </>
          }
        />
      )}
      {!s.storeBuild && (s.updateMessage || (!s.update && s.answered)) && (
        <Row title={t("settings.about.status")} testId="row-update-status">
          <span data-testid="settings-update-status">{s.updateMessage || t("settings.about.upToDate")}</span>
        </Row>
      )}
    </Group>
  );
}
