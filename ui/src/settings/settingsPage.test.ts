import { describe, expect, it } from "vitest";
import { createCommands } from "../bridge/commands";
import type { ConfigView } from "../bridge/types";
import { memoryStorage } from "../lib/memoryStorage";
import { deferred, keyPress, manualTimers, recordingInvoke, settle } from "../test/helpers";
import { COPIED_MS, createSettingsPage } from "./settingsPage";

const CONFIG: ConfigView = {
  selfId: "id",
  nickname: "Kelvo",
  downloadDir: "/in",
  contextMenuEnabled: false,
  screenshotHotkey: "Ctrl+Q",
  screenshotEnabled: true,
};
const SELF = { nickname: "Kelvo", downloadDir: "/in" };

// A page over the real command facade; `fail` names the commands that
// reject, with the core's text.
function rig({ answers = {}, fail = [] as string[], config = CONFIG } = {} as {
  answers?: Record<string, unknown>;
  fail?: string[];
  config?: ConfigView;
}) {
  const { calls, invoke } = recordingInvoke((cmd) => {
    if (fail.includes(cmd)) return Promise.reject(`failed: ${cmd}`);
    if (cmd === "get_config") return Promise.resolve(config);
    if (cmd === "is_store_build") return Promise.resolve(answers.is_store_build ?? false);
    if (cmd === "check_update") return Promise.resolve(answers.check_update ?? null);
    if (cmd === "plugin:autostart|is_enabled") return Promise.resolve(answers.autostart ?? true);
    return Promise.resolve(null);
  });
  const commands = createCommands(invoke);
  const storage = memoryStorage();
  const timers = manualTimers();
  const saves: [string, string, boolean][] = [];
  const clipboard: string[] = [];
  const state = { saveError: null as unknown, clipboardFails: false };
  const page = createSettingsPage({
    commands,
    autostart: {
      isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
      enable: () => invoke("plugin:autostart|enable"),
      disable: () => invoke("plugin:autostart|disable"),
    },
    storage,
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    errorText: (e) => String(e),
    save: async (path, nickname, changed) => {
      saves.push([path, nickname, changed]);
      if (state.saveError) throw state.saveError;
    },
    writeClipboard: async (text) => {
      if (state.clipboardFails) throw new Error("denied");
      clipboard.push(text);
    },
    setTimer: timers.setTimer,
    clearTimer: timers.clearTimer,
  });
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { page, calls, sent, storage, timers, saves, clipboard, state };
}

const key = keyPress;

describe("opening the page", () => {
  it("reads the configuration, the build, autostart and the reminders", async () => {
    const r = rig();
    r.storage.setItem("corvane.sound", "off");
    r.page.open(SELF);
    await settle();
    const s = r.page.get();
    expect(s).toMatchObject({
      path: "/in",
      nickname: "Kelvo",
      sound: false,
      accessAlert: true,
      contextMenu: false,
      autostart: true,
      hotkey: "Ctrl+Q",
      candidate: "Ctrl+Q",
      hotkeyEnabled: true,
      answered: true,
    });
    expect(r.sent("check_update")).toHaveLength(1);
  });

  it("keeps the section across closing, everything else starts afresh", async () => {
    const r = rig();
    r.page.open(SELF);
    r.page.setSection("about");
    r.page.setNickname("changed");
    r.page.close();
    r.page.open({ nickname: "Other", downloadDir: "/x" });
    expect(r.page.get()).toMatchObject({ section: "about", nickname: "Other", path: "/x", error: "" });
  });

  it("a store build asks for no update", async () => {
    const r = rig({ answers: { is_store_build: true } });
    r.page.open(SELF);
    await settle();
    expect(r.page.get().storeBuild).toBe(true);
    expect(r.sent("check_update")).toEqual([]);
  });

  it("failing queries leave the defaults", async () => {
    const r = rig({ fail: ["get_config", "is_store_build", "plugin:autostart|is_enabled", "check_update"] });
    r.page.open(SELF);
    await settle();
    expect(r.page.get()).toMatchObject({ contextMenu: true, autostart: false, storeBuild: false, hotkey: "F3", error: "" });
    // A failed check does not claim the build is up to date.
    expect(r.page.get().updateMessage).toBe("failed: check_update");
  });

  it("answers that arrive after the page closed are dropped", async () => {
    const late = deferred<ConfigView>();
    const { invoke } = recordingInvoke((cmd) => (cmd === "get_config" ? late.promise : Promise.resolve(false)));
    const page = createSettingsPage({
      commands: createCommands(invoke),
      autostart: { isEnabled: async () => false, enable: async () => null, disable: async () => null },
      storage: memoryStorage(),
      t: (k) => k,
      errorText: String,
      save: async () => {},
      writeClipboard: async () => {},
      setTimer: () => 0,
      clearTimer: () => {},
    });
    page.open(SELF);
    page.close();
    late.resolve({ ...CONFIG, contextMenuEnabled: false });
    await settle();
    expect(page.get().contextMenu).toBe(true);
  });
});

describe("saving the two fields", () => {
  it.each([
    ["an empty name", "   ", "/in", "settings.nicknameEmpty", []],
    ["17 characters", "abcdefghijklmnopq", "/in", "settings.nicknameTooLong", []],
    ["an empty folder", "Kelvo", "  ", "settings.pathEmpty", []],
    ["nothing changed", " Kelvo ", "/in ", "", []],
    ["16 characters of two code units each", "😀".repeat(16), "/in", "", [["/in", "😀".repeat(16), true]]],
    ["a new folder, trimmed", "Kelvo", " /new ", "", [["/new", "Kelvo", false]]],
  ])("%s", async (_name, nickname, path, error, saves) => {
    const r = rig();
    r.page.open(SELF);
    r.page.setNickname(nickname);
    r.page.setPath(path);
    await r.page.save();
    expect(r.page.get().error).toBe(error);
    expect(r.saves).toEqual(saves);
  });

  it("a failing save shows the core's text and ends saving", async () => {
    const r = rig();
    r.state.saveError = "backend.config.bad";
    r.page.open(SELF);
    r.page.setNickname("New");
    await r.page.save();
    expect(r.page.get()).toMatchObject({ error: "backend.config.bad", saving: false });
  });

  it("a saved value is the new baseline; a dismissed folder dialog does nothing", async () => {
    const r = rig();
    r.page.open(SELF);
    r.page.setNickname("New");
    await r.page.save();
    await r.page.save();
    await r.page.folderChosen(null);
    expect(r.saves).toEqual([["/in", "New", true]]);
    await r.page.folderChosen("/picked");
    expect(r.saves).toEqual([
      ["/in", "New", true],
      ["/picked", "New", false],
    ]);
    expect(r.page.get().path).toBe("/picked");
  });
});

describe("switches", () => {
  it.each([
    ["Explorer menu", "setContextMenu", "contextMenu", "set_context_menu", { enabled: true }],
    ["start with the system", "setAutostart", "autostart", "plugin:autostart|disable", undefined],
    ["global capture", "setHotkeyEnabled", "hotkeyEnabled", "set_screenshot_enabled", { enabled: false }],
  ] as const)("%s: a failing command puts the switch back with the core's text", async (_name, op, field, cmd, args) => {
    const r = rig({ fail: [cmd] });
    r.page.open(SELF);
    await settle();
    const before = r.page.get()[field];
    await r.page[op](!before);
    expect(r.sent(cmd)).toEqual([args]);
    expect(r.page.get()[field]).toBe(before);
    expect(r.page.get().error).toBe(`failed: ${cmd}`);
  });

  it("a working command keeps the new position", async () => {
    const r = rig();
    r.page.open(SELF);
    await settle();
    await r.page.setAutostart(false);
    await r.page.setContextMenu(true);
    expect(r.page.get()).toMatchObject({ autostart: false, contextMenu: true, error: "" });
    expect(r.sent("plugin:autostart|disable")).toHaveLength(1);
  });

  it("the reminders only store on or off", () => {
    const r = rig();
    r.page.open(SELF);
    r.page.setSound(false);
    r.page.setAccessAlert(false);
    r.page.setAccessAlert(true);
    expect(r.storage.dump()).toEqual({ "corvane.sound": "off", "corvane.accessAlert": "on" });
    expect(r.calls.filter((c) => !["get_config", "is_store_build", "plugin:autostart|is_enabled"].includes(c.cmd))).toEqual([]);
  });
});

describe("the device code", () => {
  it("shows copied for a while; a failing write says so", async () => {
    const r = rig();
    r.page.open(SELF);
    await r.page.copyCode("ABCD-1234");
    expect(r.clipboard).toEqual(["ABCD-1234"]);
    expect(r.page.get().copied).toBe(true);
    r.timers.advance(COPIED_MS - 1);
    expect(r.page.get().copied).toBe(true);
    r.timers.advance(1);
    expect(r.page.get().copied).toBe(false);
    r.state.clipboardFails = true;
    await r.page.copyCode("ABCD-1234");
    expect(r.page.get()).toMatchObject({ copied: false, error: "settings.copyFailed" });
  });
});

describe("recording the screenshot hotkey", () => {
  async function recording(opts?: Parameters<typeof rig>[0]) {
    const r = rig(opts);
    r.page.open(SELF);
    await settle();
    r.page.focusHotkey();
    return r;
  }

  it("records a combination and commits it on leaving the field", async () => {
    const r = await recording();
    expect(r.page.get()).toMatchObject({ recording: true, candidate: "" });
    expect(r.sent("set_screenshot_hotkey_recording")).toEqual([{ recording: true }]);
    expect(r.page.hotkeyKeyDown(key("ShiftLeft", { shiftKey: true }, "Shift"))).toBe(true);
    r.page.hotkeyKeyDown(key("KeyS", { ctrlKey: true, shiftKey: true }));
    expect(r.page.get().candidate).toBe("Ctrl+Shift+S");
    r.page.hotkeyKeyDown(key("KeyS", { ctrlKey: true, altKey: true, shiftKey: true }));
    expect(r.page.get()).toMatchObject({ candidate: "Ctrl+Shift+S", error: "settings.hotkey.tooManyKeys" });
    r.page.hotkeyKeyDown(key("MediaPlayPause"));
    expect(r.page.get().candidate).toBe("Ctrl+Shift+S");
    await r.page.blurHotkey();
    expect(r.sent("set_screenshot_hotkey")).toEqual([{ hotkey: "Ctrl+Shift+S" }]);
    expect(r.sent("set_screenshot_hotkey_recording")).toEqual([{ recording: true }, { recording: false }]);
    expect(r.page.get()).toMatchObject({ recording: false, hotkey: "Ctrl+Shift+S", candidate: "Ctrl+Shift+S", error: "" });
  });

  it.each([
    ["Escape restores the hotkey without a command", (r: Awaited<ReturnType<typeof recording>>) => {
      r.page.hotkeyKeyDown(key("KeyA", { ctrlKey: true }));
      r.page.hotkeyKeyDown(key("Escape", {}, "Escape"));
    }],
    ["leaving without a key commits nothing", () => {}],
    ["the same combination again commits nothing", (r: Awaited<ReturnType<typeof recording>>) => {
      r.page.hotkeyKeyDown(key("KeyQ", { ctrlKey: true }));
    }],
  ])("%s", async (_name, act) => {
    const r = await recording();
    act(r);
    await r.page.blurHotkey();
    expect(r.sent("set_screenshot_hotkey")).toEqual([]);
    expect(r.page.get()).toMatchObject({ recording: false, hotkey: "Ctrl+Q", candidate: "Ctrl+Q" });
  });

  it("a refused combination shows the core's text and the old hotkey", async () => {
    const r = await recording({ fail: ["set_screenshot_hotkey"] });
    r.page.hotkeyKeyDown(key("KeyB", { altKey: true }));
    await r.page.blurHotkey();
    expect(r.page.get()).toMatchObject({ hotkey: "Ctrl+Q", candidate: "Ctrl+Q", error: "failed: set_screenshot_hotkey" });
  });

  it("closing the page while recording ends the recording in the core", async () => {
    const r = await recording();
    r.page.close();
    expect(r.sent("set_screenshot_hotkey_recording")).toEqual([{ recording: true }, { recording: false }]);
    expect(r.page.get().recording).toBe(false);
  });

  it("with capture off the field does not record, and keys pass through", async () => {
    const r = rig({ config: { ...CONFIG, screenshotEnabled: false } });
    r.page.open(SELF);
    await settle();
    r.page.focusHotkey();
    expect(r.page.get().recording).toBe(false);
    expect(r.page.hotkeyKeyDown(key("Escape", {}, "Escape"))).toBe(false);
    expect(r.sent("set_screenshot_hotkey_recording")).toEqual([]);
  });

  it("reset commits F3", async () => {
    const r = rig();
    r.page.open(SELF);
    await settle();
    await r.page.resetHotkey();
    expect(r.sent("set_screenshot_hotkey")).toEqual([{ hotkey: "F3" }]);
    expect(r.page.get().hotkey).toBe("F3");
  });
});

describe("the update row", () => {
  const OFFER = { version: "0.2.0", downloadUrl: "http://x/i", sha256: "a".repeat(64), releaseNotes: ["faster"] };

  it.each([
    ["an offer", { check_update: OFFER }, [], { update: OFFER, updateMessage: "" }],
    ["no offer", {}, [], { update: null, updateMessage: "settings.about.upToDate" }],
    ["a failing check", {}, ["check_update"], { update: null, updateMessage: "failed: check_update" }],
  ])("the check button with %s", async (_name, answers, fail, expected) => {
    const r = rig({ answers, fail });
    r.page.open(SELF);
    await settle();
    await r.page.checkUpdate();
    expect(r.page.get()).toMatchObject({ ...expected, updateBusy: false, answered: true });
  });

  it("progress of the download and the restart", () => {
    const r = rig();
    r.page.open(SELF);
    const cases: [object, string][] = [
      [{ stage: "downloading", transferred: 1, total: 3 }, 'settings.update.downloading {"percent":33}'],
      [{ stage: "downloading", transferred: 9, total: 3 }, 'settings.update.downloading {"percent":100}'],
      [{ stage: "downloading", transferred: 9, total: 0 }, 'settings.update.downloading {"percent":100}'],
      [{ stage: "restarting", transferred: 0, total: 0 }, "settings.update.restarting"],
    ];
    for (const [p, message] of cases) {
      r.page.updateProgress(p as never);
      expect(r.page.get().updateMessage).toBe(message);
    }
  });

  it("a failing install shows the core's text and ends busy", async () => {
    const r = rig({ answers: { check_update: OFFER }, fail: ["install_update"] });
    r.page.open(SELF);
    await settle();
    await r.page.installUpdate();
    expect(r.sent("install_update")).toEqual([{ info: OFFER }]);
    expect(r.page.get()).toMatchObject({ updateBusy: false, updateMessage: "failed: install_update" });
  });
});
