import { describe, expect, it } from "vitest";
import { activityGroups, entryDate, entryType, isInside, mediaKind, rootLabel, sharedFigures, tickOf, toggleChosen } from "./rules";
import type { SharedActivity } from "./types";

describe("grant dialog paths", () => {
  it.each([
    { child: "C:\\Users", parent: "C:\\", inside: true },
    { child: "c:\\users\\me", parent: "C:\\Users", inside: true },
    { child: "C:\\Users2", parent: "C:\\Users", inside: false },
    { child: "C:\\Users\\", parent: "C:\\Users", inside: false },
    { child: "/home/me", parent: "/home", inside: true },
    { child: "/home", parent: "/home/", inside: false },
    { child: "/homeless", parent: "/home", inside: false },
    // "/" is a root of its own: everything lies inside it.
    { child: "/home", parent: "/", inside: true },
    { child: "/", parent: "/", inside: false },
    { child: "/", parent: "/home", inside: false },
    { child: "", parent: "/", inside: false },
  ])("$child inside $parent: $inside", ({ child, parent, inside }) => {
    expect(isInside(child, parent)).toBe(inside);
  });

  it("choosing a parent drops chosen paths inside it, and a locked path cannot be changed", () => {
    let chosen = toggleChosen([], "C:\\Users");
    chosen = toggleChosen(chosen, "D:\\Photos");
    chosen = toggleChosen(chosen, "C:\\");
    expect(chosen).toEqual(["D:\\Photos", "C:\\"]);
    expect(toggleChosen(chosen, "C:\\Users")).toEqual(chosen);
    expect(tickOf("C:\\Users", chosen)).toBe("ticked");
    expect(tickOf("D:\\", chosen)).toBe("half");
    expect(tickOf("E:\\", chosen)).toBe("none");
    expect(toggleChosen(chosen, "C:\\")).toEqual(["D:\\Photos"]);
  });

  it("choosing / locks every folder under it, and / stays apart from /home", () => {
    const chosen = toggleChosen(toggleChosen([], "/home/me"), "/");
    expect(chosen).toEqual(["/"]);
    expect(tickOf("/home", chosen)).toBe("ticked");
    expect(tickOf("/", toggleChosen([], "/home"))).toBe("half");
  });

  it.each([
    ["/srv/share/", "share"],
    ["C:\\Data\\", "Data"],
    ["/", "/"],
    ["C:\\", "C:"],
  ])("root %s is labelled %s", (path, label) => {
    expect(rootLabel(path)).toBe(label);
  });
});

const act = (kind: string, minute: number, peerId = "v"): SharedActivity => ({
  id: `${kind}${minute}`,
  peerId,
  peerName: "V",
  kind,
  detail: `${kind}@${minute}`,
  ts: Date.UTC(2026, 0, 1, 10, minute),
});

describe("activity sessions", () => {
  it("10:00, 10:03 and 10:09 form two sessions, newest first", () => {
    const groups = activityGroups([act("browse", 3), act("open", 0), act("download", 9)], "v");
    expect(groups.map((g) => g.entries.map((e) => e.id))).toEqual([["download9"], ["browse3", "open0"]]);
    expect(groups[1].end - groups[1].start).toBe(180_000);
  });

  it("a request starts a new session and is not shown; other devices and kinds stay out", () => {
    const groups = activityGroups([act("browse", 0), act("request", 1), act("open", 2), act("grant", 2), act("browse", 2, "w")], "v");
    expect(groups.map((g) => g.entries.map((e) => e.id))).toEqual([["open2"], ["browse0"]]);
  });

  it("figures count the shown kinds, finished totals and running received bytes", () => {
    const dl = (id: string, status: string, received: number, total: number, peerId = "v") => ({ id, peerId, fileName: id, status, received, total });
    const f = sharedFigures(
      [act("browse", 0), act("grant", 0), act("download", 1), act("open", 2, "w")],
      [dl("a", "done", 10, 10), dl("b", "downloading", 4, 100), dl("c", "failed", 3, 50), dl("d", "paused", 7, 0), dl("e", "done", 1, 1, "w")],
      "v",
    );
    expect(f).toEqual({ operations: 2, tasks: 4, done: 1, transferred: 10 + 4 + 50 + 7, active: 2 });
  });
});

describe("explorer entry texts", () => {
  const t = (k: string, p?: Record<string, string | number>) => (p ? `${k}:${p.ext}` : k);
  it.each([
    { name: "src", isDir: true, type: "remote.folderType", media: null },
    { name: "Makefile", isDir: false, type: "remote.fileType", media: null },
    { name: ".bashrc", isDir: false, type: "remote.fileType", media: null },
    { name: "odd.", isDir: false, type: "remote.fileType", media: null },
    { name: "clip.final.MP4", isDir: false, type: "remote.extFile:MP4", media: "video" },
    { name: "pic.jpeg", isDir: false, type: "remote.extFile:JPEG", media: "image" },
    { name: "pic.png", isDir: true, type: "remote.folderType", media: null },
  ])("$name", ({ name, isDir, type, media }) => {
    expect(entryType({ name, isDir }, t)).toBe(type);
    expect(mediaKind({ name, isDir })).toBe(media);
  });

  it("dates show minutes in the four-digit year form, and no time as a dash", () => {
    expect(entryDate(new Date(2024, 4, 6, 13, 45).getTime())).toBe("2024/05/06 13:45");
    expect(entryDate(0)).toBe("—");
    expect(entryDate(Number.NaN)).toBe("—");
  });
});
