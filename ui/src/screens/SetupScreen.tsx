// The setup screen: the device's name, the folder for received files and the
// language, handed to the start of the application.

import { Dices, FolderOpen } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useLang, useT } from "../lib/i18nReact";
import { cryptoIndex, randomName } from "../lib/randomName";
import { AppMark, Button, Input } from "../theme/kit";

export const NICKNAME_MAX = 16;

export interface SetupScreenProps {
  prefillNickname: string;
  prefillDownloadDir: string;
  busy: boolean;
  configReady: boolean;
  onStart: (nickname: string, downloadDir: string) => void;
  // The folder dialog: a path, or null when dismissed.
  pickFolder: (title: string) => Promise<unknown>;
  // Whether a folder dialog can be shown; absent: it can.
  dialogsAvailable?: () => Promise<boolean>;
}

export function SetupScreen({ prefillNickname, prefillDownloadDir, busy, configReady, onStart, pickFolder, dialogsAvailable }: SetupScreenProps) {
  const t = useT();
  const [lang, setLang] = useLang();
  const pick = useMemo(() => cryptoIndex(globalThis.crypto), []);
  const [nickname, setNickname] = useState(() =>
    prefillNickname.trim() ? prefillNickname : randomName(lang, "", pick),
  );
  const [folder, setFolder] = useState(prefillDownloadDir);
  const [touched, setTouched] = useState(false);
  const [noDialogs, setNoDialogs] = useState(false);
  const nameInput = useRef<HTMLInputElement>(null);

  // What the saved config brings replaces the fields, a name only until the
  // user has changed it.
  const [prefilled, setPrefilled] = useState({ nick: prefillNickname, dir: prefillDownloadDir });
  if (prefilled.nick !== prefillNickname || prefilled.dir !== prefillDownloadDir) {
    if (prefilled.nick !== prefillNickname && !touched && prefillNickname.trim()) setNickname(prefillNickname);
    if (prefilled.dir !== prefillDownloadDir) setFolder(prefillDownloadDir);
    setPrefilled({ nick: prefillNickname, dir: prefillDownloadDir });
  }
  useEffect(() => nameInput.current?.focus(), []);

  const reroll = () => {
    setTouched(true);
    setNickname((cur) => randomName(lang, cur, pick));
  };

  const chooseFolder = async () => {
    if (dialogsAvailable && !(await dialogsAvailable())) {
      setNoDialogs(true);
      return;
    }
    try {
      const path = await pickFolder(t("nickname.pickFolder"));
      if (typeof path === "string" && path) setFolder(path);
    } catch {
      // A failing dialog changes nothing.
    }
  };

  const name = nickname.trim();
  const dir = folder.trim();
  const canStart = name !== "" && dir !== "" && !busy;

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!canStart) return;
    onStart(name, dir);
  };

  return (
    <div className="setup-screen">
      <form className="setup-card card" onSubmit={submit} data-testid="setup-screen">
        <div className="lang-switch" role="group">
          {(["zh-CN", "en-US"] as const).map((l) => (
            <button
              key={l}
              type="button"
              className={`lang-btn${lang === l ? " active" : ""}`}
              aria-pressed={lang === l}
              onClick={() => setLang(l)}
              data-testid={`lang-${l}`}
            >
              {l === "zh-CN" ? "简体中文" : "English"}
            </button>
          ))}
        </div>
        <AppMark size={60} />
        <h1 className="setup-title">{t("app.name")}</h1>
        <p className="setup-subtitle">{t(configReady ? "nickname.subtitle" : "nickname.readingConfig")}</p>

        <label className="setup-label" htmlFor="setup-nickname">
          {t("nickname.label")}
        </label>
        <div className="setup-name-field">
          <Input
            id="setup-nickname"
            ref={nameInput}
            value={nickname}
            maxLength={NICKNAME_MAX}
            placeholder={t("nickname.placeholder")}
            onChange={(e) => {
              setTouched(true);
              setNickname(e.target.value.slice(0, NICKNAME_MAX));
            }}
            data-testid="setup-nickname"
          />
          <button
            type="button"
            className="setup-reroll"
            title={t("nickname.reroll")}
            aria-label={t("nickname.reroll")}
            onClick={reroll}
            data-testid="setup-reroll"
          >
            <Dices />
          </button>
        </div>

        <label className="setup-label" htmlFor="setup-folder">
          {t("nickname.directory")}
        </label>
        <div className="setup-folder-row">
          <Input
            id="setup-folder"
            value={folder}
            placeholder={t("nickname.directoryPlaceholder")}
            onChange={(e) => setFolder(e.target.value)}
            data-testid="setup-folder"
          />
          <Button
            variant="outline"
            size="icon"
            title={t("nickname.chooseFolder")}
            aria-label={t("nickname.chooseFolder")}
            onClick={chooseFolder}
            data-testid="setup-choose-folder"
          >
            <FolderOpen />
          </Button>
        </div>
        {noDialogs && (
          <p className="setup-note" role="status" data-testid="setup-folder-note">
            {t("status.pickNeedsWindow")}
          </p>
        )}

        <Button type="submit" size="lg" className="setup-start" disabled={!canStart} data-testid="setup-start">
          {t(busy ? "nickname.starting" : "nickname.enter")}
        </Button>
      </form>
    </div>
  );
}
