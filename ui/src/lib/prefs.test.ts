import { afterEach, describe, expect, it } from "vitest";
import { memoryStorage } from "./memoryStorage";
import {
  collectPrefs,
  onWriteFailure,
  readAccessAlert,
  readAliases,
  readChatActions,
  readComposerHeight,
  readDeviceOrder,
  readFavoriteFilesView,
  readNotePreviewMaximized,
  readSidebarWidth,
  readSound,
  readWindowSize,
  restorePrefs,
  writePref,
  type StorageLike,
} from "./prefs";

function storageWith(values: Record<string, string>) {
  const s = memoryStorage();
  for (const [k, v] of Object.entries(values)) s.setItem(k, v);
  return s;
}

// A storage whose every read throws, as a page without storage access.
const broken: StorageLike = {
  length: 0,
  key: () => {
    throw new Error("denied");
  },
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
  removeItem: () => {
    throw new Error("denied");
  },
};

afterEach(() => onWriteFailure(null));

describe("preference readers", () => {
  const cases: [string, (s: StorageLike) => unknown, Record<string, string>, unknown][] = [
    ["window size missing", readWindowSize, {}, null],
    ["window size", readWindowSize, { "corvane.windowSize": '{"width":1200,"height":800}' }, { width: 1200, height: 800 }],
    ["window size malformed", readWindowSize, { "corvane.windowSize": "{width:1}" }, null],
    ["window size texts", readWindowSize, { "corvane.windowSize": '{"width":"1200","height":800}' }, null],
    ["sound default", readSound, {}, true],
    ["sound off", readSound, { "corvane.sound": "off" }, false],
    ["sound anything else", readSound, { "corvane.sound": "OFF" }, true],
    ["access alert off", readAccessAlert, { "corvane.accessAlert": "off" }, false],
    [
      "aliases keep trimmed non-blank texts",
      readAliases,
      { "corvane.deviceAliases": '{"a":"  Desk  ","b":"   ","c":3}' },
      { a: "Desk" },
    ],
    ["aliases not an object", readAliases, { "corvane.deviceAliases": "[1]" }, {}],
    ["sidebar width 100", readSidebarWidth, { "corvane.sidebarWidth": "100" }, 304],
    ["sidebar width 900", readSidebarWidth, { "corvane.sidebarWidth": "900" }, 480],
    ["sidebar width 300", readSidebarWidth, { "corvane.sidebarWidth": "300" }, 300],
    ["sidebar width text", readSidebarWidth, { "corvane.sidebarWidth": "wide" }, 304],
    ["device order malformed", readDeviceOrder, { "corvane.deviceOrder": "[1," }, []],
    ["device order texts only", readDeviceOrder, { "corvane.deviceOrder": '["a",2,"b"]' }, ["a", "b"]],
    ["composer height default", readComposerHeight, {}, 262],
    ["composer height small", readComposerHeight, { "corvane.composerHeight": "100" }, 262],
    ["composer height capped", readComposerHeight, { "corvane.composerHeight": "500" }, 360],
    [
      "chat actions default",
      readChatActions,
      {},
      { remote: false, shared: false, search: false, folder: true, clear: false },
    ],
    [
      "chat actions stored",
      readChatActions,
      { "corvane.chatActions.visible": '{"remote":true,"folder":false,"clear":"yes"}' },
      { remote: true, shared: false, search: false, folder: false, clear: false },
    ],
    ["note preview", readNotePreviewMaximized, { "corvane.notePreview.maximized": "1" }, true],
    ["favourite view default", readFavoriteFilesView, { "corvane.favoriteFiles.view": "tiles" }, "grid"],
    ["favourite view list", readFavoriteFilesView, { "corvane.favoriteFiles.view": "list" }, "list"],
  ];

  it.each(cases)("%s", (_n, read, values, expected) => {
    expect(read(storageWith(values))).toEqual(expected);
  });

  it("never fail, even when the storage throws", () => {
    for (const [, read] of cases) expect(() => read(broken)).not.toThrow();
    expect(readSidebarWidth(broken)).toBe(304);
    expect(collectPrefs(broken)).toEqual({});
  });
});

describe("preference writes", () => {
  it("a write over the quota is reported and leaves the old value", () => {
    const s = memoryStorage(60);
    writePref(s, "corvane.sound", "on");
    const reports: string[] = [];
    onWriteFailure((key, error) => reports.push(`${key}: ${error}`));
    const r = writePref(s, "corvane.sound", "x".repeat(100));
    expect(r.ok).toBe(false);
    expect(reports).toEqual(["corvane.sound: QuotaExceededError: The quota has been exceeded."]);
    expect(s.getItem("corvane.sound")).toBe("on");
  });

  it("collects only the corvane. keys", () => {
    const s = storageWith({ "corvane.lang": "zh-CN", other: "x", "corvane.sound": "off" });
    expect(collectPrefs(s)).toEqual({ "corvane.lang": "zh-CN", "corvane.sound": "off" });
  });

  it("restores only corvane. keys with text values", () => {
    const s = storageWith({ keep: "1" });
    const r = restorePrefs(s, {
      "corvane.lang": "en-US",
      "corvane.sidebarWidth": 300,
      "corvane.deviceAliases": { a: "b" },
      evil: "x",
      "CORVANE.lang": "zh-CN",
    });
    expect(r).toEqual({ ok: true, written: 1 });
    expect(s.dump()).toEqual({ keep: "1", "corvane.lang": "en-US" });
    expect(restorePrefs(s, "not a map")).toEqual({ ok: true, written: 0 });
  });

  it("a restore the storage cannot hold changes nothing", () => {
    const s = memoryStorage(120);
    s.setItem("corvane.lang", "zh-CN");
    s.setItem("corvane.sound", "off");
    const before = s.dump();
    const reports: string[] = [];
    onWriteFailure((key) => reports.push(key));
    const r = restorePrefs(s, {
      "corvane.lang": "en-US",
      "corvane.accessAlert": "off",
      "corvane.deviceOrder": JSON.stringify(["x".repeat(200)]),
    });
    expect(r.ok).toBe(false);
    expect(s.dump()).toEqual(before);
    expect(reports).toEqual(["corvane.deviceOrder"]);
  });

  // The staging: a merge keeps what the map lacks, a replace drops it; one
  // refused write puts every "corvane." key back as it was, whatever went
  // first. Keys of other owners are never touched.
  const stagingCases: {
    name: string;
    quota: number;
    replace: boolean;
    map: Record<string, unknown>;
    ok: boolean;
    after: Record<string, string>;
  }[] = [
    {
      name: "merge keeps the keys the map lacks",
      quota: Infinity,
      replace: false,
      map: { "corvane.lang": "en-US", "corvane.deviceOrder": "[]" },
      ok: true,
      after: { other: "o", "corvane.lang": "en-US", "corvane.sound": "off", "corvane.deviceOrder": "[]" },
    },
    {
      name: "replace drops the keys the map lacks",
      quota: Infinity,
      replace: true,
      map: { "corvane.lang": "en-US", "corvane.deviceOrder": "[]", other: "x" },
      ok: true,
      after: { other: "o", "corvane.lang": "en-US", "corvane.deviceOrder": "[]" },
    },
    {
      name: "a replace that only fits once the old keys are gone",
      quota: 80,
      replace: true,
      map: { "corvane.deviceOrder": JSON.stringify(["y".repeat(30)]) },
      ok: true,
      after: { other: "o", "corvane.deviceOrder": JSON.stringify(["y".repeat(30)]) },
    },
    {
      name: "a replace over the quota leaves the old set",
      quota: 80,
      replace: true,
      map: { "corvane.lang": "en-US", "corvane.deviceOrder": JSON.stringify(["x".repeat(200)]) },
      ok: false,
      after: { other: "o", "corvane.lang": "zh-CN", "corvane.sound": "off" },
    },
    {
      name: "a merge over the quota leaves the old set",
      quota: 80,
      replace: false,
      map: { "corvane.sound": "on", "corvane.accessAlert": "off", "corvane.deviceOrder": JSON.stringify(["x".repeat(200)]) },
      ok: false,
      after: { other: "o", "corvane.lang": "zh-CN", "corvane.sound": "off" },
    },
  ];
  it.each(stagingCases)("staged restore: $name", ({ quota, replace, map, ok, after }) => {
    const s = memoryStorage(quota);
    s.setItem("other", "o");
    s.setItem("corvane.lang", "zh-CN");
    s.setItem("corvane.sound", "off");
    const r = restorePrefs(s, map, { replace });
    expect(r.ok).toBe(ok);
    expect(s.dump()).toEqual(after);
  });
});
