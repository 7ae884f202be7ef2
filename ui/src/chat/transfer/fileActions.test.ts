import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { fillParams } from "../../lib/i18n";
import { baseName, createFileActions, imagePaths, saveAsDefaults, type FileActionDeps } from "./fileActions";

const t = (key: string, params?: Record<string, string | number>) =>
  params ? `${key}${fillParams(Object.keys(params).map((k) => ` {${k}}`).join(""), params)}` : key;

function setup(over: Partial<FileActionDeps> & { exists?: boolean } = {}) {
  const calls: string[] = [];
  const rec = (name: string) =>
    vi.fn(async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return null as never;
    });
  const commands = {
    fileExists: vi.fn(async () => over.exists ?? true),
    openPath: rec("open_path"),
    revealInFolder: rec("reveal_in_folder"),
    downloadFile: vi.fn(async () => "/recv/copy (1).png"),
    saveFileAs: rec("save_file_as"),
    openUrl: rec("open_url"),
    openImages: rec("open_images"),
    cancelReceive: rec("cancel_receive"),
    setSendPaused: rec("set_send_paused"),
    setReceivePaused: rec("set_receive_paused"),
    prepareFileShare: vi.fn(async () => "http://x/share"),
  };
  const toasts: string[] = [];
  const removed: string[] = [];
  const shell = {
    saveDialog: vi.fn(async () => "/chosen/out.png" as string | null),
    startNativeDrag: vi.fn(async (_p: string | string[], onEnd?: (r: unknown) => void) => void onEnd?.("done")),
  };
  const deps: FileActionDeps = {
    commands,
    shell,
    toast: (s) => toasts.push(s),
    t,
    conversation: { handleRemoved: (id) => removed.push(id) },
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    fileUrl: (p) => `/asset?path=${p}`,
    onOpening: () => calls.push("opening"),
    selfDrag: { current: false },
    openWindow: vi.fn(),
    userAgent: "Mozilla/5.0 (Windows NT 10.0)",
    ...over,
  };
  return { fa: createFileActions(deps), deps, commands, shell, toasts, removed, calls };
}

describe("file action helpers", () => {
  it.each([
    ["C:\\Users\\a\\Downloads\\x.txt", "x.txt"],
    ["/home/a/y.png", "y.png"],
    ["mixed/dir\\z", "z"],
    ["", ""],
  ])("base name of %s", (path, want) => expect(baseName(path)).toBe(want));

  it.each([
    ["shot.PNG", "shot.PNG", "PNG"],
    ["C:\\a\\photo.jpeg", "photo.jpeg", "jpeg"],
    [null, "image.png", "png"],
    ["README", "README", null],
    ["odd.", "odd.", null],
  ])("save-as defaults of %s", (name, want, ext) => expect(saveAsDefaults(name)).toEqual({ name: want, extension: ext }));

  it("image paths come once each, in message order", () => {
    const f = (id: string, fileName: string, filePath: string | null, kind: "file" | "text" = "file") =>
      ({ id, kind, fileName, filePath }) as ChatMessage;
    expect(
      imagePaths([f("1", "a.png", "/a.png"), f("2", "b.txt", "/b.txt"), f("3", "a.png", "/a.png"), f("4", "c.JPG", "/c.JPG"), f("5", "d.png", null), f("6", "e.png", "/e.png", "text")]),
    ).toEqual(["/a.png", "/c.JPG"]);
  });
});

describe("opening files", () => {
  it.each([
    ["a missing file", "/d/a.txt", false, [], ["status.fileInvalid"]],
    ["a plain file", "/d/a.txt", true, ["opening", 'open_path ["/d/a.txt"]'], []],
    ["a program", "C:\\d\\setup.BAT", true, [], []],
  ] as const)("%s", async (_n, path, exists, wantCalls, wantToasts) => {
    const { fa, calls, toasts } = setup({ exists });
    await fa.openFile(path);
    expect(calls).toEqual(wantCalls);
    expect(toasts).toEqual(wantToasts);
  });

  it("a program asks first; cancelling opens nothing, confirming opens it", async () => {
    const { fa, calls } = setup();
    const seen: unknown[] = [];
    fa.subscribe(() => seen.push(fa.executableOpen()));
    await fa.openFile("/d/run.sh");
    expect(fa.executableOpen()).toEqual({ path: "/d/run.sh", name: "run.sh" });
    await fa.resolveExecutableOpen(false);
    expect(fa.executableOpen()).toBeNull();
    expect(calls).toEqual([]);
    await fa.openFile("/d/run.sh");
    await fa.resolveExecutableOpen(true);
    expect(calls).toEqual(["opening", 'open_path ["/d/run.sh"]']);
    expect(seen).toEqual([{ path: "/d/run.sh", name: "run.sh" }, null, { path: "/d/run.sh", name: "run.sh" }, null]);
  });

  it("a failing open shows the file as unavailable", async () => {
    const { fa, commands, toasts } = setup();
    commands.openPath.mockRejectedValueOnce("boom");
    await fa.openFile("/d/a.txt");
    expect(toasts).toEqual(["status.fileInvalid"]);
  });

  it("opens an image among the conversation's images", async () => {
    const { fa, calls } = setup();
    await fa.openImage("/b.png", ["/a.png", "/b.png"]);
    await fa.openImage("/z.png", ["/a.png"]);
    await fa.openImage("/y.png");
    expect(calls).toEqual([
      "opening",
      'open_images [["/a.png","/b.png"],"/b.png"]',
      "opening",
      'open_images [["/a.png","/z.png"],"/z.png"]',
      "opening",
      'open_images [["/y.png"],"/y.png"]',
    ]);
  });
});

describe("reveal, download, save as", () => {
  it.each([
    ["present", true, false, ['reveal_in_folder ["/d/a"]'], []],
    ["missing", false, false, [], ["status.fileInvalid"]],
    ["failing", true, true, ['reveal_in_folder ["/d/a"]'], ["status.fileInvalid"]],
  ] as const)("reveal of a %s file", async (_n, exists, failing, wantCalls, wantToasts) => {
    const { fa, commands, calls, toasts } = setup({ exists });
    if (failing) commands.revealInFolder.mockImplementationOnce(async () => {
      calls.push('reveal_in_folder ["/d/a"]');
      throw new Error("no");
    });
    await fa.revealFile("/d/a");
    expect(calls).toEqual(wantCalls);
    expect(toasts).toEqual(wantToasts);
  });

  it("download names the saved copy; its failure shows the core's text", async () => {
    const { fa, commands, toasts } = setup();
    await fa.downloadFile("/d/copy.png");
    commands.downloadFile.mockRejectedValueOnce("Receive folder unavailable");
    await fa.downloadFile("/d/copy.png");
    expect(toasts).toEqual(["status.savedToReceiveDir {name}".replace("{name}", "copy (1).png"), "Receive folder unavailable"]);
  });

  it("save as offers the name and its extension, and does nothing when dismissed", async () => {
    const { fa, shell, calls, toasts } = setup();
    await fa.saveAs("/d/x", "C:\\p\\shot.webp");
    expect(shell.saveDialog).toHaveBeenCalledWith({
      title: "status.saveAsTitle",
      defaultPath: "shot.webp",
      filters: [{ name: "status.imageFileFilter", extensions: ["webp"] }],
    });
    expect(calls).toEqual(['save_file_as ["/d/x","/chosen/out.png"]']);
    expect(toasts).toEqual(["status.savedToPath"]);
    shell.saveDialog.mockResolvedValueOnce(null);
    await fa.saveAs("/d/x", "README");
    expect(shell.saveDialog).toHaveBeenLastCalledWith({ title: "status.saveAsTitle", defaultPath: "README", filters: undefined });
    expect(calls).toHaveLength(1);
    expect(toasts).toHaveLength(1);
  });

  it("save as of a missing file asks nothing", async () => {
    const { fa, shell, toasts } = setup({ exists: false });
    await fa.saveAs("/d/x", "a.png");
    expect(shell.saveDialog).not.toHaveBeenCalled();
    expect(toasts).toEqual(["status.fileInvalid"]);
  });
});

describe("clipboard, drag, transfers, links", () => {
  it.each([
    ["copies", null, ["status.imageCopied"]],
    ["reports the failure", new Error("status.canvasUnavailable"), ["status.copyImageFailed status.canvasUnavailable"]],
  ] as const)("copy image %s", async (_n, error, want) => {
    const written: Blob[] = [];
    const png = new Blob(["png"], { type: "image/png" });
    const { fa, toasts } = setup({
      encodePng: async (url) => {
        expect(url).toBe("/asset?path=/d/a.jpg");
        if (error) throw error;
        return png;
      },
      writeClipboardPng: async (b) => void written.push(b),
    });
    await fa.copyImage("/d/a.jpg");
    expect(toasts).toEqual(want);
    expect(written).toEqual(error ? [] : [png]);
  });

  it("a drag-out holds the self-drag flag until it ends; a failure clears it", async () => {
    const selfDrag = { current: false };
    let end: ((r: unknown) => void) | undefined;
    const shell = {
      saveDialog: vi.fn(),
      startNativeDrag: vi.fn(async (_p: string | string[], onEnd?: (r: unknown) => void) => {
        end = onEnd;
      }),
    };
    const { fa, toasts } = setup({ selfDrag, shell });
    await fa.startNativeDrag("/d/a");
    expect(shell.startNativeDrag).toHaveBeenCalledWith(["/d/a"], expect.any(Function));
    expect(selfDrag.current).toBe(true);
    end?.("dropped");
    expect(selfDrag.current).toBe(false);
    shell.startNativeDrag.mockRejectedValueOnce(new Error("no display"));
    await fa.startNativeDrag("/d/a");
    expect(selfDrag.current).toBe(false);
    expect(toasts).toEqual(["status.nativeDragFailed no display"]);
  });

  it("cancel removes the message and its notice after the core agreed", async () => {
    const { fa, commands, removed, toasts } = setup();
    await fa.cancelReceive("m1", "p1");
    expect(commands.cancelReceive).toHaveBeenCalledWith("m1", "p1");
    expect(removed).toEqual(["m1", "m1-notice"]);
    expect(toasts).toEqual(["status.receiveCanceled"]);
    commands.cancelReceive.mockRejectedValueOnce("Not found");
    await fa.cancelReceive("m2", "p1");
    expect(removed).toHaveLength(2);
    expect(toasts).toEqual(["status.receiveCanceled", "Not found"]);
  });

  it("pause failures show the core's text", async () => {
    const { fa, commands, toasts } = setup();
    await fa.setSendPaused("m1", true);
    await fa.setReceivePaused("m1", false);
    expect(commands.setSendPaused).toHaveBeenCalledWith("m1", true);
    expect(commands.setReceivePaused).toHaveBeenCalledWith("m1", false);
    commands.setSendPaused.mockRejectedValueOnce("Device offline");
    await fa.setSendPaused("m1", false);
    expect(toasts).toEqual(["Device offline"]);
  });

  it.each([
    ["the core opens it", "Windows", "https://example.org/", false, 1, 0],
    ["a failing core opens nothing else", "Windows", "https://example.org/", true, 1, 0],
    ["Android opens the window directly", "Linux; Android 14", "https://example.org/", false, 0, 1],
    ["a path of this page's own server", "Windows", "http:/asset?path=/tmp/x.html", false, 0, 0],
    ["a host written without its slashes", "Windows", "https:/evil.example", false, 0, 0],
    ["the same on Android", "Linux; Android 14", "http:/asset?path=/tmp/x.html", false, 0, 0],
    ["another scheme", "Windows", "javascript:alert(1)", false, 0, 0],
  ] as const)("open URL: %s", async (_n, ua, url, failing, core, windows) => {
    const openWindow = vi.fn();
    const { fa, commands } = setup({ userAgent: ua, openWindow });
    if (failing) commands.openUrl.mockRejectedValueOnce("no browser");
    await fa.openUrl(url);
    expect(commands.openUrl).toHaveBeenCalledTimes(core);
    if (core) expect(commands.openUrl).toHaveBeenCalledWith("https://example.org/");
    expect(openWindow).toHaveBeenCalledTimes(windows);
    if (windows) expect(openWindow).toHaveBeenCalledWith("https://example.org/", "_blank", "noopener,noreferrer");
  });
});
