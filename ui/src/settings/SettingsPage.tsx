// The settings page over the main shell: the navigation of its five
// sections, a head with the section's title and the scrolling body. Every
// change takes effect at once.

import { Dialog as RDialog } from "radix-ui";
import { Database, Info, Keyboard, Languages, Settings2, X } from "lucide-react";
import { useCallback, useEffect, useState, useSyncExternalStore, type ComponentType } from "react";
import { useBridge } from "../bridge/context";
import type { ShellEvent } from "../bridge/subscriptions";
import { useEvent } from "../bridge/useEvent";
import type { ProgressEvent } from "../bridge/types";
import { deviceCode, errorText } from "../lib/format";
import { useLang, useT } from "../lib/i18nReact";
import { pageStorage } from "../lib/storage";
import { DataSectionView } from "./DataSectionView";
import { AboutSection, GeneralSection, LanguageSection, ShortcutsSection } from "./SettingsSections";
import { createSettingsPage, SECTIONS, type Section } from "./settingsPage";
import "./settings.css";

const NAV: Record<Section, { icon: ComponentType; nav: string; title: string }> = {
  general: { icon: Settings2, nav: "settings.nav.general", title: "settings.title.general" },
  shortcuts: { icon: Keyboard, nav: "settings.nav.shortcuts", title: "settings.title.shortcuts" },
  data: { icon: Database, nav: "settings.nav.data", title: "settings.title.data" },
  language: { icon: Languages, nav: "settings.nav.language", title: "settings.title.language" },
  about: { icon: Info, nav: "settings.nav.about", title: "settings.title.about" },
};

export interface SettingsPageProps {
  open: boolean;
  self: { id: string; nickname: string; downloadDir: string };
  onClose: () => void;
  // Made once with the page: it must not hold on to render values.
  onSave: (path: string, nickname: string, nicknameChanged: boolean) => Promise<void>;
  onReset: () => void;
  onOpenDownloadDir: () => void;
  onOpenTranslations: () => void;
}

export function SettingsPage({ open, self, onClose, onSave, onReset, onOpenDownloadDir, onOpenTranslations }: SettingsPageProps) {
  const t = useT();
  const [lang, setLang] = useLang();
  const { commands, shell, subscriptions } = useBridge();
  const [page] = useState(() =>
    createSettingsPage({
      commands,
      autostart: shell.autostart,
      storage: pageStorage(),
      t: (key, params) => t(key, params),
      errorText,
      save: onSave,
      writeClipboard: (text) => navigator.clipboard.writeText(text),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    }),
  );
  const s = useSyncExternalStore(page.subscribe, page.get);

  // The page reads self only as it opens.
  const { nickname, downloadDir } = self;
  useEffect(() => {
    if (!open) return;
    page.open({ nickname, downloadDir });
    return page.close;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- self is taken at opening only
  }, [open, page]);

  const onUpdateProgress = useCallback((ev: ShellEvent) => page.updateProgress(ev.payload as ProgressEvent), [page]);
  useEvent(subscriptions, "update-progress", onUpdateProgress, open);

  // While a hotkey is recorded the page takes every key first.
  useEffect(() => {
    if (!s.recording) return;
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      page.hotkeyKeyDown(e);
    };
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", swallow, true);
    window.addEventListener("keypress", swallow, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", swallow, true);
      window.removeEventListener("keypress", swallow, true);
    };
  }, [s.recording, page]);

  const confirmReset = async () => {
    if (await shell.confirm(t("settings.resetConfirm"), t("settings.resetApp"))) {
      onClose();
      onReset();
    }
  };

  const chooseFolder = async () => {
    const chosen = await shell.openDialog({ directory: true, multiple: false, title: t("settings.pickFolder") });
    await page.folderChosen(typeof chosen === "string" ? chosen : null);
  };

  let body;
  switch (s.section) {
    case "general":
      body = (
        <GeneralSection
          s={s}
          page={page}
          t={t}
          code={deviceCode(self.id)}
          onChooseFolder={() => void chooseFolder()}
          onOpenDownloadDir={() => {
            onClose();
            onOpenDownloadDir();
          }}
          onReset={() => void confirmReset()}
        />
      );
      break;
    case "shortcuts":
      body = <ShortcutsSection s={s} page={page} t={t} />;
      break;
    case "data":
      body = <DataSectionView t={t} commands={commands} shell={shell} subscriptions={subscriptions} storage={pageStorage()} onReset={() => void confirmReset()} />;
      break;
    case "language":
      body = (
        <LanguageSection
          t={t}
          lang={lang}
          onLang={setLang}
          onOpenTranslations={() => {
            onClose();
            onOpenTranslations();
          }}
        />
      );
      break;
    case "about":
      body = <AboutSection s={s} page={page} t={t} />;
      break;
  }

  return (
    <RDialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay settings-overlay" />
        <RDialog.Content
          className="settings-page"
          aria-describedby={undefined}
          data-testid="settings-page"
          onEscapeKeyDown={(e) => s.recording && e.preventDefault()}
        >
          <RDialog.Title className="sr-only">{t("settings.dialogTitle")}</RDialog.Title>
          <nav className="settings-nav" aria-label={t("settings.sectionsAria")}>
            {SECTIONS.map((sec) => {
              const Icon = NAV[sec].icon;
              return (
                <button
                  key={sec}
                  type="button"
                  className={`settings-nav-item${s.section === sec ? " active" : ""}`}
                  aria-current={s.section === sec ? "page" : undefined}
                  onClick={() => page.setSection(sec)}
                  data-testid={`settings-nav-${sec}`}
                >
                  <Icon />
                  {t(NAV[sec].nav)}
                </button>
              );
            })}
          </nav>
          <div className="settings-main">
            <header className="settings-head">
              <h2 data-testid="settings-title">{t(NAV[s.section].title)}</h2>
            </header>
            <div className="settings-body" data-section={s.section}>
              {s.error && (
                <div className="settings-error" role="alert" data-testid="settings-error">
                  {s.error}
                </div>
              )}
              {body}
            </div>
          </div>
          <RDialog.Close className="dialog-close settings-close" aria-label={t("settings.close")} data-testid="settings-close">
            <X />
          </RDialog.Close>
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}
