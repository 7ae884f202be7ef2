import { describe, expect, it } from "vitest";
import { mainView } from "./mainView";
import { clearNotices, noticeId, pushNotice, type NoticeMap } from "./notices";
import { sizeToApply, sizeToStore } from "./windowSize";

describe("window size", () => {
  it.each([
    [{ width: 700, height: 900 }, null],
    [{ width: 3000, height: 1000 }, { width: 2560, height: 1000 }],
    [{ width: 1200.6, height: 800.2 }, { width: 1201, height: 800 }],
    [{ width: 720, height: 520 }, { width: 720, height: 520 }],
    [{ width: Infinity, height: 800 }, null],
    [null, null],
  ])("stored %j applies as %j", (stored, applied) => {
    expect(sizeToApply(stored)).toEqual(applied);
  });

  it("a resize to 600 by 600 stores nothing", () => {
    expect(sizeToStore({ width: 600, height: 600 })).toBeNull();
  });
});

describe("system notices", () => {
  it("keeps the newest 50 per device; clearing removes the device's list", () => {
    let map: NoticeMap = {};
    for (let i = 0; i < 51; i++) map = pushNotice(map, "p", { id: `n${i}`, text: `t${i}`, ts: i });
    map = pushNotice(map, "q", { id: "x", text: "x", ts: 0 });
    expect(map.p).toHaveLength(50);
    expect(map.p[0].id).toBe("n1");
    map = clearNotices(map, "p");
    expect(Object.keys(map)).toEqual(["q"]);
  });

  it("ids: notice-, the time, six base-36 characters", () => {
    expect(noticeId(42, () => 10)).toBe("notice-42-aaaaaa");
  });
});

describe("main window screens", () => {
  it.each([
    ["configuration not read yet", { started: false, configReady: false, prefill: "", starting: false }, "loading"],
    ["first run", { started: false, configReady: true, prefill: "", starting: false }, "setup"],
    ["automatic start with the stored name", { started: false, configReady: true, prefill: "Kelvo", starting: true }, "loading"],
    ["that start failed", { started: false, configReady: true, prefill: "Kelvo", starting: false }, "setup"],
    ["started", { started: true, configReady: true, prefill: "Kelvo", starting: false }, "shell"],
  ] as const)("%s", (_n, state, view) => {
    expect(mainView(state)).toBe(view);
  });
});
