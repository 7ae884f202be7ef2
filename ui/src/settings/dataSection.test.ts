import { describe, expect, it } from "vitest";
import { createCommands } from "../bridge/commands";
import type { DataUsage, ImportPreview, ImportResult } from "../bridge/types";
import { memoryStorage } from "../lib/memoryStorage";
import { deferred, recordingInvoke, settle } from "../test/helpers";
import { createDataSection, estimateBytes, exportFileName, progressPercent } from "./dataSection";

const USAGE: DataUsage = { messages: 3, notes: 1, trusted: 1, files: 2, fileBytes: 5000, dataBytes: 1200, totalBytes: 6200 };
const PREVIEW: ImportPreview = {
  formatVersion: 1,
  appVersion: "0.1.169",
  platform: "linux",
  exportedAt: 1,
  deviceId: "dev",
  deviceName: "Desk",
  downloadRoot: "/in",
  encrypted: false,
  messages: 3,
  notes: 1,
  files: 2,
  fileBytes: 5000,
  localStorageKeys: 1,
};
const RESULT: ImportResult = {
  mode: "replace",
  backupPath: "/data/backups/backup-1.zip",
  messages: 3,
  notes: 1,
  trusted: 1,
  files: 2,
  skippedFiles: 0,
  hasLocalStorage: true,
  localStorage: { "corvane.lang": "zh-CN", "corvane.evil": 3 as unknown as string, outside: "x" },
};

// A section over the real command facade; dialogs answer from lists.
function rig({ answers = {}, fail = [] as string[], saves = [] as (string | null)[], opens = [] as (string | null)[], confirms = [] as boolean[] } = {}) {
  const answer: Record<string, unknown> = {
    data_usage: USAGE,
    list_backups: [{ name: "backup-1.zip", path: "/data/backups/backup-1.zip", size: 10, createdAt: 5 }],
    export_data: { path: "/out/x.zip", bytes: 1, entries: 1, messages: 0, files: 0, fileBytes: 0 },
    preview_import: PREVIEW,
    import_data: RESULT,
    restore_backup: RESULT,
    ...answers,
  };
  const { calls, invoke } = recordingInvoke((cmd) =>
    fail.includes(cmd) ? Promise.reject(`failed: ${cmd}`) : Promise.resolve(answer[cmd] ?? null),
  );
  const storage = memoryStorage();
  storage.setItem("corvane.sound", "off");
  storage.setItem("other", "o");
  const dialogs: string[] = [];
  const data = createDataSection({
    commands: createCommands(invoke),
    dialogs: {
      saveDialog: async (o) => (dialogs.push(`save ${o.defaultPath}`), saves.shift() ?? null),
      openDialog: async () => (dialogs.push("open"), opens.shift() ?? null),
      confirm: async (m) => (dialogs.push(`confirm ${m}`), confirms.shift() ?? false),
    },
    storage,
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    errorText: String,
    now: () => new Date(2026, 0, 5, 10, 0),
  });
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const coreCalls = () => calls.map((c) => c.cmd).filter((c) => c !== "data_usage" && c !== "list_backups");
  return { data, calls, sent, coreCalls, storage, dialogs };
}

describe("the forms of the section", () => {
  it("names the export after the local date", () => {
    expect(exportFileName(new Date(2026, 0, 5, 23, 59))).toBe("TosvariFileTransfer-20260105.corvane.zip");
  });

  it.each([
    [{ stage: "write", transferred: 1, total: 3 }, 33],
    [{ stage: "write", transferred: 5, total: 3 }, 100],
    [{ stage: "write", transferred: 1, total: 0 }, null],
    [null, null],
  ])("progress %j is %s", (p, percent) => {
    expect(progressPercent(p)).toBe(percent);
  });

  it("the estimate drops the received files when they stay out", () => {
    expect(estimateBytes(USAGE, true)).toBe(6200);
    expect(estimateBytes(USAGE, false)).toBe(1200);
    expect(estimateBytes(null, true)).toBe(0);
  });
});

describe("export", () => {
  it("sends the choices and every corvane. preference, then refreshes", async () => {
    const r = rig({ saves: ["/out/x.zip"] });
    r.data.show();
    await settle();
    r.data.setOption("files", false);
    await r.data.exportData();
    expect(r.dialogs).toEqual(["save TosvariFileTransfer-20260105.corvane.zip"]);
    expect(r.sent("export_data")).toEqual([
      {
        target: "/out/x.zip",
        options: { includeHistory: true, includeNotes: true, includeTrust: true, includeFiles: false },
        localStorage: { "corvane.sound": "off" },
      },
    ]);
    expect(r.data.get()).toMatchObject({ notice: 'settings.data.exportDone {"path":"/out/x.zip"}', busy: "", percent: 0 });
    expect(r.sent("data_usage").length).toBeGreaterThan(1);
  });

  it("a dismissed save dialog calls nothing", async () => {
    const r = rig();
    await r.data.exportData();
    expect(r.coreCalls()).toEqual([]);
  });

  it("a failure shows the core's text", async () => {
    const r = rig({ saves: ["/out/x.zip"], fail: ["export_data"] });
    await r.data.exportData();
    expect(r.data.get()).toMatchObject({ error: "failed: export_data", notice: "", busy: "" });
  });

  it("while it runs, progress moves and nothing else starts", async () => {
    const pending = deferred<unknown>();
    const { calls, invoke } = recordingInvoke((cmd) => (cmd === "export_data" ? pending.promise : Promise.resolve([])));
    const data = createDataSection({
      commands: createCommands(invoke),
      dialogs: { saveDialog: async () => "/out/x.zip", openDialog: async () => "/b.zip", confirm: async () => true },
      storage: memoryStorage(),
      t: (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k),
      errorText: String,
      now: () => new Date(),
    });
    const running = data.exportData();
    await settle();
    data.progress({ stage: "write", transferred: 1, total: 4 });
    expect(data.get()).toMatchObject({ busy: "export", percent: 25 });
    data.setOption("history", false);
    await data.chooseImport();
    await data.restore("backup-1.zip");
    expect(data.get().options.history).toBe(true);
    expect(calls.map((c) => c.cmd)).toEqual(["export_data"]);
    pending.resolve({ path: "/out/x.zip" });
    await running;
    expect(data.get()).toMatchObject({ busy: "", percent: 0 });
  });
});

describe("import", () => {
  async function previewed(opts: Parameters<typeof rig>[0] = {}) {
    const r = rig({ opens: ["/b.zip"], ...opts });
    await r.data.chooseImport();
    return r;
  }

  it("each preview starts with replace and an empty password; a dismissed dialog keeps the open one", async () => {
    const r = rig({ opens: ["/a.zip", null, "/b.zip"] });
    await r.data.chooseImport();
    r.data.setMode("merge");
    r.data.setPassword("x");
    await r.data.chooseImport();
    expect(r.data.get()).toMatchObject({ preview: PREVIEW, importPath: "/a.zip", mode: "merge", password: "x" });
    await r.data.chooseImport();
    expect(r.data.get()).toMatchObject({ preview: PREVIEW, importPath: "/b.zip", password: "", mode: "replace" });
    expect(r.sent("preview_import")).toEqual([{ path: "/a.zip" }, { path: "/b.zip" }]);
  });

  it("a failing preview shows the core's text and opens nothing", async () => {
    const r = await previewed({ fail: ["preview_import"] });
    expect(r.data.get()).toMatchObject({ preview: null, error: "failed: preview_import" });
  });

  it("an encrypted archive without a password asks for it without the core", async () => {
    const r = await previewed({ answers: { preview_import: { ...PREVIEW, encrypted: true } } });
    await r.data.startImport();
    expect(r.data.get().error).toBe("settings.data.needPassword");
    expect(r.sent("import_data")).toEqual([]);
    r.data.setPassword("pw");
    await r.data.startImport();
    expect(r.sent("import_data")).toEqual([{ path: "/b.zip", password: "pw", mode: "replace", localStorage: { "corvane.sound": "off" } }]);
  });

  it("an archive without encryption sends no password", async () => {
    const r = await previewed();
    r.data.setPassword("typed anyway");
    r.data.setMode("merge");
    await r.data.startImport();
    expect(r.sent("import_data")).toEqual([{ path: "/b.zip", password: null, mode: "merge", localStorage: { "corvane.sound": "off" } }]);
  });

  it.each([
    ["replace drops the local keys the archive lacks", "replace", true, { other: "o", "corvane.lang": "zh-CN" }],
    ["merge keeps them", "merge", true, { other: "o", "corvane.sound": "off", "corvane.lang": "zh-CN" }],
    ["replace of an archive without preferences keeps them", "replace", false, { other: "o", "corvane.sound": "off", "corvane.lang": "zh-CN" }],
  ] as const)("%s", async (_name, mode, hasLocalStorage, after) => {
    const r = await previewed({ answers: { import_data: { ...RESULT, hasLocalStorage } } });
    r.data.setMode(mode);
    await r.data.startImport();
    expect(r.storage.dump()).toEqual(after);
    expect(r.data.get()).toMatchObject({ preview: null, notice: "", restartNote: "settings.data.importDone", busy: "" });
  });

  it("an archive's preferences that overflow the storage leave the old ones whole", async () => {
    const big = { ...RESULT, localStorage: { "corvane.deviceOrder": JSON.stringify(["x".repeat(1_000)]) } };
    const { invoke } = recordingInvoke((cmd) => Promise.resolve(cmd === "preview_import" ? PREVIEW : cmd === "import_data" ? big : []));
    const storage = memoryStorage(200);
    storage.setItem("corvane.sound", "off");
    storage.setItem("corvane.lang", "zh-CN");
    const data = createDataSection({
      commands: createCommands(invoke),
      dialogs: { saveDialog: async () => null, openDialog: async () => "/b.zip", confirm: async () => true },
      storage,
      t: (k) => k,
      errorText: String,
      now: () => new Date(),
    });
    await data.chooseImport();
    await data.startImport();
    expect(storage.dump()).toEqual({ "corvane.sound": "off", "corvane.lang": "zh-CN" });
  });

  it("a failing import keeps the dialog and the preferences", async () => {
    const r = await previewed({ fail: ["import_data"] });
    await r.data.startImport();
    expect(r.data.get()).toMatchObject({ preview: PREVIEW, error: "failed: import_data", restartNote: "", busy: "" });
    expect(r.storage.dump()).toEqual({ "corvane.sound": "off", other: "o" });
  });
});

describe("restore", () => {
  it("asks first; anything but OK calls nothing", async () => {
    const r = rig({ confirms: [false] });
    await r.data.restore("backup-1.zip");
    expect(r.dialogs).toEqual(["confirm settings.data.restoreConfirm"]);
    expect(r.coreCalls()).toEqual([]);
  });

  it("always replaces the preferences a backup carries", async () => {
    const r = rig({ confirms: [true], answers: { restore_backup: { ...RESULT, mode: "merge" } } });
    await r.data.restore("backup-1.zip");
    expect(r.sent("restore_backup")).toEqual([{ name: "backup-1.zip", localStorage: { "corvane.sound": "off" } }]);
    expect(r.storage.dump()).toEqual({ other: "o", "corvane.lang": "zh-CN" });
    expect(r.data.get().restartNote).toBe("settings.data.restoreDone");
  });

  it("a failure shows the core's text and touches nothing", async () => {
    const r = rig({ confirms: [true], fail: ["restore_backup"] });
    await r.data.restore("backup-1.zip");
    expect(r.data.get()).toMatchObject({ error: "failed: restore_backup", restartNote: "" });
    expect(r.storage.dump()).toEqual({ "corvane.sound": "off", other: "o" });
  });
});

describe("refresh", () => {
  it("failures of usage or the list keep what was shown", async () => {
    const r = rig({ fail: ["list_backups"] });
    r.data.show();
    await settle();
    expect(r.data.get()).toMatchObject({ usage: USAGE, backups: [], error: "" });
  });
});
