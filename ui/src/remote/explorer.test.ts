import { describe, expect, it, vi } from "vitest";
import { deferred, manualTimers, settle } from "../test/helpers";
import { createExplorer, GRID_STEP, HOVER_PREPARE_MAX_BYTES, HOVER_PREPARE_MS, type ExplorerDeps } from "./explorer";
import type { RemoteEntry } from "./types";

const file = (path: string, size = 10): RemoteEntry => ({ name: path.split("/").pop()!, path, isDir: false, size, modified: 0 });
const dir = (path: string): RemoteEntry => ({ ...file(path, 0), isDir: true });

const TREE: Record<string, RemoteEntry[]> = {
  "": [dir("/srv")],
  "/srv": [dir("/srv/sub"), file("/srv/a.txt"), file("/srv/b.png"), file("/srv/c.mp4"), file("/srv/big.bin", HOVER_PREPARE_MAX_BYTES + 1)],
  "/srv/sub": [dir("/srv/sub/deep"), file("/srv/sub/x.txt")],
  "/srv/sub/deep": [],
};

function setup(over: Partial<ExplorerDeps> = {}) {
  const timers = manualTimers();
  const deps: ExplorerDeps = {
    peerId: "owner",
    roots: ["/srv/"],
    emptyCrumb: "Authorized folders",
    listRemoteAccess: vi.fn(async (_id: string, path: string) => {
      if (!(path in TREE)) throw new Error("Folder is not accessible");
      return { path, entries: TREE[path] };
    }),
    remoteAccessPreviewUrl: vi.fn(async (_id: string, path: string) => (path.endsWith(".png") ? `http://127.0.0.1:1/p?path=${path}` : "")),
    downloadRemoteFile: vi.fn(async (_id: string, path: string) => `/in${path}`),
    startRemoteDownload: vi.fn(async () => "dl"),
    downloadRemoteSelection: vi.fn(async () => "/in/sel.zip"),
    prepareRemoteDrag: vi.fn(async (_id: string, items: { path: string }[]) => items.map((i) => `/drag${i.path}`)),
    openFile: vi.fn(),
    dragOut: vi.fn(),
    showQr: vi.fn(),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    setTimer: timers.setTimer,
    clearTimer: timers.clearTimer,
    ...over,
  };
  const ex = createExplorer(deps);
  const listed = () => (deps.listRemoteAccess as ReturnType<typeof vi.fn>).mock.calls.map((c) => `${c[1]}${c[2] ? "!" : ""}`);
  return { ex, deps, timers, listed };
}

const paths = (s: ReadonlySet<string>) => [...s].sort();

describe("navigation", () => {
  it("starts on no folder with the roots' folders as the tree", async () => {
    const { ex, listed } = setup();
    expect(ex.get().currentPath).toBe("");
    expect(ex.topNodes().map((e) => e.name)).toEqual(["srv"]);
    await settle();
    expect(ex.topNodes()).toEqual([dir("/srv")]);
    expect(listed()).toEqual([""]);
  });

  it("falls back to the granted roots when the roots' listing fails", async () => {
    const { ex } = setup({ listRemoteAccess: vi.fn(async () => Promise.reject(new Error("x"))) });
    await settle();
    expect(ex.topNodes().map((e) => [e.name, e.path])).toEqual([["srv", "/srv/"]]);
  });

  it("back uses the cache, refresh and a double click fetch again", async () => {
    const { ex, listed } = setup();
    await ex.chooseTreeFolder(dir("/srv"));
    await ex.enterFolder(dir("/srv/sub"), true);
    expect(ex.get().crumbs.map((c) => c.path)).toEqual(["", "/srv", "/srv/sub"]);
    await ex.back();
    expect(ex.get().entries).toEqual(TREE["/srv"]);
    expect(ex.get().canForward).toBe(true);
    await ex.forward();
    await ex.refresh();
    await ex.enterFolder(dir("/srv/sub/deep"), true);
    await ex.back();
    await settle();
    expect(listed()).toEqual(["", "/srv", "/srv/sub!", "/srv/sub", "/srv/sub/deep!"]);
  });

  it("a crumb click cuts forward history; a failing folder shows the error with no entries", async () => {
    const { ex } = setup();
    await ex.chooseTreeFolder(dir("/srv"));
    await ex.enterFolder(dir("/srv/sub"), false);
    await ex.goCrumb(1);
    expect(ex.get().canForward).toBe(false);
    await ex.enterFolder(dir("/srv/missing"), false);
    expect(ex.get()).toMatchObject({ entries: [], loading: false, error: "Folder is not accessible" });
    await ex.goCrumb(0);
    expect(ex.get()).toMatchObject({ currentPath: "", error: "", entries: [] });
  });

  it("an answer for a folder left meanwhile is dropped", async () => {
    const slow = deferred<{ path: string; entries: RemoteEntry[] }>();
    const list = vi.fn(async (_id: string, path: string) => (path === "/srv" ? slow.promise : { path, entries: TREE[path] ?? [] }));
    const { ex } = setup({ listRemoteAccess: list });
    const first = ex.chooseTreeFolder(dir("/srv"));
    await ex.chooseTreeFolder(dir("/srv/sub"));
    slow.resolve({ path: "/srv", entries: TREE["/srv"] });
    await first;
    expect(ex.get().entries).toEqual(TREE["/srv/sub"]);
  });

  it("opens the crumbs between first and last in the tree", async () => {
    const { ex } = setup();
    await ex.chooseTreeFolder(dir("/srv"));
    await ex.enterFolder(dir("/srv/sub"), false);
    await ex.enterFolder(dir("/srv/sub/deep"), false);
    await settle();
    expect(paths(ex.get().expanded)).toEqual(["/srv", "/srv/sub"]);
    expect(ex.get().children["/srv"]).toEqual([dir("/srv/sub")]);
  });

  it("asks each media preview once and remembers the failures", async () => {
    const { ex, deps } = setup();
    await ex.chooseTreeFolder(dir("/srv"));
    await settle();
    expect(ex.get().previews).toEqual({ "/srv/b.png": "http://127.0.0.1:1/p?path=/srv/b.png" });
    expect(paths(ex.get().failed)).toEqual(["/srv/c.mp4"]);
    ex.previewFailed("/srv/b.png");
    await ex.refresh();
    await settle();
    expect(deps.remoteAccessPreviewUrl).toHaveBeenCalledTimes(2);
    expect(ex.get().previews).toEqual({});
  });

  it("builds grid cards in steps", async () => {
    const many = Array.from({ length: 500 }, (_, i) => file(`/big/${i}`));
    const { ex } = setup({ listRemoteAccess: vi.fn(async (_id: string, path: string) => ({ path, entries: path ? many : [] })) });
    await ex.chooseTreeFolder(dir("/big"));
    expect(ex.get().built).toBe(GRID_STEP);
    ex.showMore();
    expect(ex.get().built).toBe(GRID_STEP * 2);
    for (let i = 0; i < 10; i++) ex.showMore();
    expect(ex.get().built).toBe(500);
  });
});

describe("selection", () => {
  async function inSrv() {
    const s = setup();
    await s.ex.chooseTreeFolder(dir("/srv"));
    return s;
  }

  it("shift after a control-click selects the range from the control-clicked entry", async () => {
    const { ex } = await inSrv();
    ex.click("/srv/sub", {});
    ex.click("/srv/b.png", { ctrl: true });
    ex.click("/srv/big.bin", { shift: true });
    expect(paths(ex.get().selection)).toEqual(["/srv/b.png", "/srv/big.bin", "/srv/c.mp4"]);
    expect(ex.get().anchor).toBe("/srv/b.png");
    ex.click("/srv/b.png", { ctrl: true });
    expect(ex.get().selection.has("/srv/b.png")).toBe(false);
  });

  it("select all toggles, a right click on an unselected entry selects it alone, a band adds", async () => {
    const { ex } = await inSrv();
    ex.selectAll();
    expect(ex.get().selection.size).toBe(5);
    expect(ex.get().anchor).toBe("/srv/sub");
    ex.contextSelect("/srv/a.txt");
    expect(ex.get().selection.size).toBe(5);
    ex.selectAll();
    expect(ex.get().selection.size).toBe(0);
    ex.contextSelect("/srv/a.txt");
    ex.selectBand(["/srv/c.mp4"], true);
    expect(paths(ex.get().selection)).toEqual(["/srv/a.txt", "/srv/c.mp4"]);
    ex.selectBand(["/srv/sub"], false);
    expect(paths(ex.get().selection)).toEqual(["/srv/sub"]);
  });
});

describe("actions", () => {
  async function inSrv() {
    const s = setup();
    await s.ex.chooseTreeFolder(dir("/srv"));
    return s;
  }
  const e = (p: string) => TREE["/srv"].find((x) => x.path === p)!;

  it("a file opened once opens again without another download; QR reuses it", async () => {
    const { ex, deps } = await inSrv();
    await ex.open(e("/srv/a.txt"));
    await ex.open(e("/srv/a.txt"));
    await ex.shareQr(e("/srv/a.txt"));
    expect(deps.downloadRemoteFile).toHaveBeenCalledTimes(1);
    expect(deps.downloadRemoteFile).toHaveBeenCalledWith("owner", "/srv/a.txt", "a.txt", true);
    expect(deps.openFile).toHaveBeenCalledTimes(2);
    expect(deps.showQr).toHaveBeenCalledWith("/in/srv/a.txt", "a.txt");
  });

  it.each([
    { selected: ["/srv/a.txt"], task: true, zip: null },
    { selected: ["/srv/sub"], task: false, zip: ["/srv/sub"] },
    { selected: ["/srv/a.txt", "/srv/b.png"], task: false, zip: ["/srv/a.txt", "/srv/b.png"] },
  ])("download selected of $selected", async ({ selected, task, zip }) => {
    const { ex, deps } = await inSrv();
    for (const p of selected) ex.click(p, { ctrl: true });
    await ex.downloadSelected();
    expect((deps.startRemoteDownload as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(task);
    const zipped = (deps.downloadRemoteSelection as ReturnType<typeof vi.fn>).mock.calls[0]?.[1]?.map((i: { path: string }) => i.path) ?? null;
    expect(zipped).toEqual(zip);
  });

  it("one zip at a time, and a file's background download starts once while it is being started", async () => {
    const gate = deferred<string | null>();
    const { ex, deps } = setup({ downloadRemoteSelection: vi.fn(() => gate.promise), startRemoteDownload: vi.fn(() => gate.promise) });
    await ex.chooseTreeFolder(dir("/srv"));
    void ex.zip(e("/srv/sub"));
    void ex.zip(e("/srv/a.txt"));
    void ex.download(e("/srv/a.txt"));
    void ex.download(e("/srv/a.txt"));
    expect(ex.get().zipping).toBe(true);
    expect(ex.get().downloading.has("/srv/a.txt")).toBe(true);
    gate.resolve(null);
    await settle();
    expect(deps.downloadRemoteSelection).toHaveBeenCalledTimes(1);
    expect(deps.startRemoteDownload).toHaveBeenCalledTimes(1);
    expect(ex.get().zipping).toBe(false);
  });
});

describe("drag preparation", () => {
  async function inSrv(over: Partial<ExplorerDeps> = {}) {
    const s = setup(over);
    await s.ex.chooseTreeFolder(dir("/srv"));
    return s;
  }
  const e = (p: string) => TREE["/srv"].find((x) => x.path === p)!;

  it("hovering prepares small files only, and leaving early prepares nothing", async () => {
    const { ex, deps, timers } = await inSrv();
    ex.hoverEnter(e("/srv/big.bin"), false);
    timers.advance(1_000);
    ex.hoverEnter(e("/srv/sub"), false);
    timers.advance(1_000);
    ex.hoverEnter(e("/srv/a.txt"), false);
    ex.hoverLeave();
    timers.advance(1_000);
    ex.hoverEnter(e("/srv/a.txt"), true);
    timers.advance(1_000);
    expect(deps.prepareRemoteDrag).not.toHaveBeenCalled();
    ex.hoverEnter(e("/srv/a.txt"), false);
    timers.advance(HOVER_PREPARE_MS);
    expect(deps.prepareRemoteDrag).toHaveBeenCalledTimes(1);
  });

  it("pressing on a large file that is the single selection prepares it", async () => {
    const { ex, deps } = await inSrv();
    ex.press(e("/srv/big.bin"));
    expect(deps.prepareRemoteDrag).not.toHaveBeenCalled();
    ex.click("/srv/big.bin", {});
    ex.press(e("/srv/big.bin"));
    expect(deps.prepareRemoteDrag).toHaveBeenCalledTimes(1);
    ex.click("/srv/a.txt", { ctrl: true });
    ex.press(e("/srv/big.bin"));
    expect(deps.prepareRemoteDrag).toHaveBeenCalledTimes(1);
  });

  it("shares a preparation in flight and drags the whole selection from a selected entry", async () => {
    const gate = deferred<string[] | null>();
    const { ex, deps } = await inSrv({ prepareRemoteDrag: vi.fn(() => gate.promise) });
    ex.click("/srv/a.txt", {});
    ex.click("/srv/b.png", { ctrl: true });
    const one = ex.dragStart(e("/srv/a.txt"));
    const two = ex.dragStart(e("/srv/b.png"));
    expect(paths(ex.get().preparing)).toEqual(["/srv/a.txt", "/srv/b.png"]);
    gate.resolve(["/drag/a.txt", "/drag/b.png"]);
    await Promise.all([one, two]);
    expect(deps.prepareRemoteDrag).toHaveBeenCalledTimes(1);
    expect(deps.dragOut).toHaveBeenCalledWith(["/drag/a.txt", "/drag/b.png"]);
    expect(ex.get().preparing.size).toBe(0);
  });

  it("a file already downloaded is dragged as it is", async () => {
    const { ex, deps } = await inSrv();
    await ex.open(e("/srv/a.txt"));
    await ex.dragStart(e("/srv/a.txt"));
    expect(deps.prepareRemoteDrag).not.toHaveBeenCalled();
    expect(deps.dragOut).toHaveBeenCalledWith(["/in/srv/a.txt"]);
  });
});
