// The application's own state: the set-up answers (what the setup screen
// shows again), the start, this device once started, and its settings.

import type { ConfigView, SelfInfo } from "../../bridge/types";
import { createStore } from "../../lib/store";

export interface SessionValues {
  self: SelfInfo | null;
  prefill: string;
  prefillDownloadDir: string;
  configReady: boolean;
  starting: boolean;
  // Files of another program are dragged over the window.
  dragging: boolean;
}

export interface SessionCommands {
  getConfig: () => Promise<ConfigView>;
  startApp: (nickname: string, downloadDir: string | null) => Promise<SelfInfo>;
  setDownloadDir: (path: string) => Promise<SelfInfo>;
  setNickname: (nickname: string) => Promise<SelfInfo>;
  openPath: (path: string) => Promise<unknown>;
  resetApp: () => Promise<unknown>;
}

export interface SessionDeps {
  commands: SessionCommands;
  t: (key: string) => string;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  // Loads what the started core knows (devices, history, favourites...).
  afterStart: () => Promise<void>;
}

export function createSession(deps: SessionDeps) {
  const { commands, t, toast } = deps;
  const store = createStore<SessionValues>({
    self: null,
    prefill: "",
    prefillDownloadDir: "",
    configReady: false,
    starting: false,
    dragging: false,
  });
  const patch = (p: Partial<SessionValues>) => store.set((cur) => ({ ...cur, ...p }));
  let starting = false;
  let autoStarted = false;

  async function start(nickname: string, downloadDir?: string) {
    if (starting) return;
    starting = true;
    // What is being started shows again on the setup screen if it fails.
    patch({ starting: true, prefill: nickname.trim(), ...(downloadDir !== undefined ? { prefillDownloadDir: downloadDir } : {}) });
    try {
      const info = await commands.startApp(nickname, downloadDir ?? null);
      await deps.afterStart();
      patch({ self: info });
    } catch (err) {
      toast(deps.errorText(err));
    } finally {
      starting = false;
      patch({ starting: false });
    }
  }

  // Once per page: a saved nickname starts the application at once.
  async function loadConfig() {
    let cfg: ConfigView;
    try {
      cfg = await commands.getConfig();
    } catch {
      patch({ configReady: true });
      return;
    }
    const nick = typeof cfg?.nickname === "string" ? cfg.nickname.trim() : "";
    patch({ prefill: nick, prefillDownloadDir: typeof cfg?.downloadDir === "string" ? cfg.downloadDir : "", configReady: true });
    if (nick && !autoStarted) {
      autoStarted = true;
      void start(nick);
    }
  }

  return {
    get: store.get,
    subscribe: store.subscribe,
    start,
    loadConfig,
    setDragging: (dragging: boolean) => patch({ dragging }),
    async openDownloadDir() {
      const self = store.get().self;
      if (!self) return;
      try {
        await commands.openPath(self.downloadDir);
      } catch {
        toast(t("status.receiveDirMissing"));
      }
    },
    // Failures go to the caller (the settings page shows them).
    async setDownloadDir(path: string) {
      patch({ self: await commands.setDownloadDir(path) });
      toast(t("status.receiveDirUpdated"));
    },
    async setNickname(nickname: string) {
      patch({ self: await commands.setNickname(nickname) });
      toast(t("status.nicknameUpdated"));
    },
    async resetApp() {
      try {
        await commands.resetApp();
      } catch (err) {
        toast(deps.errorText(err));
      }
    },
  };
}

export type Session = ReturnType<typeof createSession>;
