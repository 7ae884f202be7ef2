// The settings page's state: the two fields and their save, the switches,
// the device code's copy, the screenshot hotkey recorder and the update row.
// Framework-free: the page's container hands in the commands and the page's
// services, the views read the store.

import type { ConfigView, ProgressEvent, UpdateInfo } from "../bridge/types";
import { ACCESS_ALERT_KEY, readAccessAlert, readSound, SOUND_KEY, type StorageLike, writePref } from "../lib/prefs";
import { createStore } from "../lib/store";
import { DEFAULT_HOTKEY, recordKey, type KeyPress } from "./hotkey";

export type Section = "general" | "shortcuts" | "data" | "language" | "about";
export const SECTIONS: readonly Section[] = ["general", "shortcuts", "data", "language", "about"];

export const NICKNAME_MAX = 16;
export const COPIED_MS = 1_400;

export interface SettingsValues {
  section: Section;
  path: string;
  nickname: string;
  saving: boolean;
  error: string;
  copied: boolean;
  sound: boolean;
  accessAlert: boolean;
  autostart: boolean;
  contextMenu: boolean;
  storeBuild: boolean;
  hotkey: string;
  candidate: string;
  recording: boolean;
  hotkeyEnabled: boolean;
  update: UpdateInfo | null;
  answered: boolean;
  updateBusy: boolean;
  updateMessage: string;
}

export interface SettingsCommands {
  getConfig: () => Promise<ConfigView>;
  isStoreBuild: () => Promise<boolean>;
  setContextMenu: (enabled: boolean) => Promise<unknown>;
  setScreenshotHotkey: (hotkey: string) => Promise<unknown>;
  setScreenshotEnabled: (enabled: boolean) => Promise<unknown>;
  setScreenshotHotkeyRecording: (recording: boolean) => Promise<unknown>;
  checkUpdate: () => Promise<UpdateInfo | null>;
  installUpdate: (info: UpdateInfo) => Promise<unknown>;
}

export interface Autostart {
  isEnabled: () => Promise<boolean>;
  enable: () => Promise<unknown>;
  disable: () => Promise<unknown>;
}

export interface SelfValues {
  nickname: string;
  downloadDir: string;
}

export interface SettingsDeps {
  commands: SettingsCommands;
  autostart: Autostart;
  storage: StorageLike;
  t: (key: string, params?: Record<string, string | number>) => string;
  errorText: (err: unknown) => string;
  // set_download_dir, then set_nickname when it changed; failures come back.
  save: (path: string, nickname: string, nicknameChanged: boolean) => Promise<void>;
  writeClipboard: (text: string) => Promise<void>;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

function initial(section: Section, storage: StorageLike, self: SelfValues | null): SettingsValues {
  return {
    section,
    path: self?.downloadDir ?? "",
    nickname: self?.nickname ?? "",
    saving: false,
    error: "",
    copied: false,
    sound: readSound(storage),
    accessAlert: readAccessAlert(storage),
    autostart: false,
    contextMenu: true,
    storeBuild: false,
    hotkey: DEFAULT_HOTKEY,
    candidate: DEFAULT_HOTKEY,
    recording: false,
    hotkeyEnabled: true,
    update: null,
    answered: false,
    updateBusy: false,
    updateMessage: "",
  };
}

export function createSettingsPage(deps: SettingsDeps) {
  const { commands, t } = deps;
  const store = createStore<SettingsValues>(initial("general", deps.storage, null));
  const patch = (p: Partial<SettingsValues>) => store.set((cur) => ({ ...cur, ...p }));
  let self: SelfValues | null = null;
  let isOpen = false;
  // Answers that come after the page closed or opened again are dropped.
  let opening = 0;
  let copiedTimer: unknown = null;

  const current = (n: number) => isOpen && n === opening;

  function open(who: SelfValues) {
    self = who;
    isOpen = true;
    const n = ++opening;
    if (copiedTimer !== null) deps.clearTimer(copiedTimer);
    copiedTimer = null;
    store.set(initial(store.get().section, deps.storage, who));
    void commands.isStoreBuild().then(
      (v) => current(n) && patch({ storeBuild: v === true }),
      () => undefined,
    ).then(async () => {
      // The update row is only asked for outside a store build.
      if (!current(n) || store.get().storeBuild) return;
      try {
        const info = await commands.checkUpdate();
        if (current(n)) patch({ update: info ?? null, answered: true });
      } catch (err) {
        // A check that failed must not read as "up to date": show why.
        if (current(n)) patch({ answered: true, updateMessage: deps.errorText(err) });
      }
    });
    deps.autostart.isEnabled().then(
      (v) => current(n) && patch({ autostart: v === true }),
      () => undefined,
    );
    commands.getConfig().then(
      (cfg) => {
        if (!current(n)) return;
        const p: Partial<SettingsValues> = { contextMenu: cfg.contextMenuEnabled !== false };
        if (cfg.screenshotHotkey) {
          p.hotkey = cfg.screenshotHotkey;
          p.candidate = cfg.screenshotHotkey;
          p.hotkeyEnabled = cfg.screenshotEnabled !== false;
        }
        patch(p);
      },
      () => undefined,
    );
  }

  function close() {
    if (!isOpen) return;
    isOpen = false;
    if (store.get().recording) {
      patch({ recording: false, candidate: store.get().hotkey });
      commands.setScreenshotHotkeyRecording(false).catch(() => undefined);
    }
  }

  async function save() {
    const s = store.get();
    // One save at a time; the fields are disabled meanwhile.
    if (s.saving) return;
    const nickname = s.nickname.trim();
    const path = s.path.trim();
    if (!nickname) return patch({ error: t("settings.nicknameEmpty") });
    if ([...nickname].length > NICKNAME_MAX) return patch({ error: t("settings.nicknameTooLong") });
    if (!path) return patch({ error: t("settings.pathEmpty") });
    if (self && path === self.downloadDir && nickname === self.nickname) return;
    patch({ saving: true, error: "" });
    try {
      await deps.save(path, nickname, nickname !== self?.nickname);
      self = { nickname, downloadDir: path };
    } catch (err) {
      patch({ error: deps.errorText(err) });
    } finally {
      patch({ saving: false });
    }
  }

  // A switch moves at once and moves back when its command fails.
  async function flip<K extends "contextMenu" | "autostart" | "hotkeyEnabled">(key: K, value: boolean, run: () => Promise<unknown>, clearOnSuccess = false) {
    const before = store.get()[key];
    patch({ [key]: value } as Partial<SettingsValues>);
    try {
      await run();
      if (clearOnSuccess) patch({ error: "" });
    } catch (err) {
      patch({ [key]: before, error: deps.errorText(err) } as Partial<SettingsValues>);
    }
  }

  function stopRecording(candidate: string) {
    patch({ recording: false, candidate });
    commands.setScreenshotHotkeyRecording(false).catch(() => undefined);
  }

  async function commit(text: string) {
    const s = store.get();
    if (!text || text === s.hotkey) {
      patch({ candidate: s.hotkey });
      return;
    }
    try {
      await commands.setScreenshotHotkey(text);
      patch({ hotkey: text, candidate: text, error: "" });
    } catch (err) {
      patch({ error: deps.errorText(err), candidate: store.get().hotkey });
    }
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    open,
    close,
    setSection: (section: Section) => patch({ section }),
    setPath: (path: string) => patch({ path }),
    setNickname: (nickname: string) => patch({ nickname }),
    save,
    // A chosen folder replaces the field and is saved at once.
    async folderChosen(path: string | null) {
      if (!path) return;
      patch({ path, error: "" });
      await save();
    },
    setSound(on: boolean) {
      writePref(deps.storage, SOUND_KEY, on ? "on" : "off");
      patch({ sound: on });
    },
    setAccessAlert(on: boolean) {
      writePref(deps.storage, ACCESS_ALERT_KEY, on ? "on" : "off");
      patch({ accessAlert: on });
    },
    setContextMenu: (on: boolean) => flip("contextMenu", on, () => commands.setContextMenu(on)),
    setAutostart: (on: boolean) => flip("autostart", on, () => (on ? deps.autostart.enable() : deps.autostart.disable())),
    setHotkeyEnabled: (on: boolean) => flip("hotkeyEnabled", on, () => commands.setScreenshotEnabled(on), true),

    async copyCode(code: string) {
      try {
        await deps.writeClipboard(code);
      } catch {
        patch({ error: t("settings.copyFailed") });
        return;
      }
      if (copiedTimer !== null) deps.clearTimer(copiedTimer);
      patch({ copied: true });
      copiedTimer = deps.setTimer(() => {
        copiedTimer = null;
        patch({ copied: false });
      }, COPIED_MS);
    },

    // The hotkey field.
    focusHotkey() {
      const s = store.get();
      if (!s.hotkeyEnabled || s.recording) return;
      patch({ error: "", candidate: "", recording: true });
      commands.setScreenshotHotkeyRecording(true).catch((err) => patch({ error: deps.errorText(err) }));
    },
    // A key press while recording; answers whether the page took it.
    hotkeyKeyDown(e: KeyPress): boolean {
      if (!store.get().recording) return false;
      const r = recordKey(e);
      switch (r.kind) {
        case "cancel":
          stopRecording(store.get().hotkey);
          break;
        case "ignore":
          break;
        case "tooMany":
          patch({ error: t("settings.hotkey.tooManyKeys") });
          break;
        case "combination":
          patch({ candidate: r.text, error: "" });
          break;
      }
      return true;
    },
    async blurHotkey() {
      const s = store.get();
      if (!s.recording) return;
      stopRecording(s.candidate);
      await commit(s.candidate);
    },
    resetHotkey: () => commit(DEFAULT_HOTKEY),

    // The update row.
    updateProgress(p: ProgressEvent | null | undefined) {
      if (!isOpen || !p) return;
      if (p.stage === "downloading" && p.total > 0) {
        const percent = Math.min(100, Math.round((p.transferred / p.total) * 100));
        patch({ updateMessage: t("settings.update.downloading", { percent }) });
      } else if (p.stage === "restarting") {
        patch({ updateMessage: t("settings.update.restarting") });
      }
    },
    async checkUpdate() {
      const n = opening;
      patch({ updateBusy: true, updateMessage: t("settings.update.checking") });
      try {
        const info = (await commands.checkUpdate()) ?? null;
        if (n === opening) patch({ update: info, answered: true, updateMessage: info ? "" : t("settings.about.upToDate") });
      } catch (err) {
        if (n === opening) patch({ updateMessage: deps.errorText(err) });
      } finally {
        if (n === opening) patch({ updateBusy: false });
      }
    },
    async installUpdate() {
      const info = store.get().update;
      if (!info) return;
      patch({ updateBusy: true, updateMessage: t("settings.update.preparing") });
      try {
        await commands.installUpdate(info);
      } catch (err) {
        patch({ updateMessage: deps.errorText(err), updateBusy: false });
      }
    },
  };
}

export type SettingsPage = ReturnType<typeof createSettingsPage>;

// The release notes of an offer as lines.
export function releaseNoteLines(info: UpdateInfo | null): string[] {
  const notes = info?.releaseNotes;
  if (Array.isArray(notes)) return notes.filter((n): n is string => typeof n === "string" && n.trim() !== "");
  if (typeof notes === "string") return notes.split("\n").filter((n) => n.trim() !== "");
  return [];
}
