// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import {
  appendEntries,
  attachmentPlan,
  buildEntries,
  collectAttachment,
  fileUrlToPath,
  internalPaths,
  INTERNAL_DRAG_TYPE,
  pictureDataUrl,
  runAttachment,
  type AttachmentDeps,
  type TransferLike,
} from "./pending";

describe("file URLs from drops and the clipboard", () => {
  it.each([
    ["file:///C:/Users/Ann/My%20Docs/a.txt", "C:/Users/Ann/My Docs/a.txt"],
    ["FILE:///d:/x%2By.png", "d:/x+y.png"],
    ["file:///home/ann/My%20Docs/a.txt", "/home/ann/My Docs/a.txt"],
    ["file:///tmp/%E6%96%87%E4%BB%B6.txt", "/tmp/文件.txt"],
    // Undecodable: the raw rest, still a path.
    ["file:///tmp/100%.txt", "/tmp/100%.txt"],
    ["file:///C:/100%zz", "C:/100%zz"],
    // Not a file URL: untouched.
    ["C:\\plain\\path.txt", "C:\\plain\\path.txt"],
    ["/already/a/path", "/already/a/path"],
  ])("%s → %s", (raw, path) => expect(fileUrlToPath(raw)).toBe(path));
});

describe("building entries", () => {
  const inspect = vi.fn(async (paths: string[]) =>
    paths.map((p) => ({ path: p, name: p.split("/").pop(), size: p.includes("gone") ? null : 10, exists: !p.includes("gone") })),
  );

  it("drops pending and repeated paths, keeps missing files without size, thumbnails images", async () => {
    inspect.mockClear();
    const got = await buildEntries(
      ["/a/pic.PNG", "file:///a/pic.PNG", "/a/doc.pdf", "/a/gone.txt", "/a/old.txt"],
      new Set(["/a/old.txt"]),
      inspect,
    );
    expect(inspect).toHaveBeenCalledWith(["/a/pic.PNG", "/a/doc.pdf", "/a/gone.txt"]);
    expect(got).toEqual([
      { path: "/a/pic.PNG", name: "pic.PNG", size: 10, kind: "image", extension: "png", image: true, thumb: "/asset?path=%2Fa%2Fpic.PNG" },
      { path: "/a/doc.pdf", name: "doc.pdf", size: 10, kind: "doc", extension: "pdf", image: false },
      { path: "/a/gone.txt", name: "gone.txt", kind: "doc", extension: "txt", image: false },
    ]);
  });

  it("gives nothing when nothing is left or the inspection fails", async () => {
    inspect.mockClear();
    expect(await buildEntries(["/a/x"], new Set(["/a/x"]), inspect)).toEqual([]);
    expect(inspect).not.toHaveBeenCalled();
    expect(await buildEntries(["/a/y"], new Set(), async () => Promise.reject(new Error("no")))).toEqual([]);
    expect(await buildEntries(["/a/y"], new Set(), async () => ({ bogus: 1 }))).toEqual([]);
  });

  it("appends only paths not yet pending", () => {
    const e = (path: string) => ({ path, name: path, kind: "file" as const, extension: "", image: false });
    const cur = [e("/a")];
    expect(appendEntries(cur, [e("/a"), e("/b"), e("/b")]).map((x) => x.path)).toEqual(["/a", "/b"]);
    expect(appendEntries(cur, [e("/a")])).toBe(cur);
  });
});

function file(name: string, type: string, size = 3): File {
  return new File([new Uint8Array(size)], name, { type });
}

function transfer({ items = [] as File[], files = [] as File[], other = [] as string[], data = {} as Record<string, string> }): TransferLike {
  return {
    items: [
      ...items.map((f) => ({ kind: "file", type: f.type, getAsFile: () => f })),
      ...other.map((type) => ({ kind: "string", type, getAsFile: () => null })),
    ],
    files,
    getData: (type) => data[type] ?? "",
  };
}

describe("the attachment rule", () => {
  const shot = file("image.png", "image/png", 100);
  it.each([
    ["plain text only", transfer({ other: ["text/plain"], data: { "text/plain": "hi" } }), "none", 0],
    ["a screenshot as item and file counts once", transfer({ items: [shot], files: [shot] }), "pictures", 1],
    ["a picture known by its extension", transfer({ files: [file("x.HEIC", "")] }), "pictures", 1],
    ["two pictures", transfer({ items: [shot, file("b.jpg", "image/jpeg")] }), "pictures", 2],
    ["internal paths", transfer({ data: { [INTERNAL_DRAG_TYPE]: '["/a/b.txt"]' } }), "internal", 0],
    ["files the page cannot see", transfer({ items: [file("r.docx", "")] }), "clipboard", 0],
    ["broken internal data", transfer({ data: { [INTERNAL_DRAG_TYPE]: "[1" } }), "none", 0],
  ])("%s", (_, data, plan, pictures) => {
    const a = collectAttachment(data);
    expect(attachmentPlan(a)).toBe(plan);
    expect(a.pictures.length).toBe(pictures);
  });

  it.each([
    ['["/a","/b"]', ["/a", "/b"]],
    ["[]", []],
    ['["/a",""]', []],
    ['["/a",3]', []],
    ['{"a":1}', []],
    ["nope", []],
  ])("internal data %s", (raw, paths) => expect(internalPaths(raw)).toEqual(paths));

  it.each([
    ["data:image/png;base64,AAA", "x.bmp", "data:image/png;base64,AAA"],
    ["data:application/octet-stream;base64,AAA", "x.JPG", "data:image/jpeg;base64,AAA"],
    ["data:;base64,AAA", "x.svg", "data:image/svg+xml;base64,AAA"],
    ["data:application/octet-stream;base64,AAA", "x.dat", "data:image/png;base64,AAA"],
  ])("data URL %s of %s", (url, name, want) => expect(pictureDataUrl(url, name)).toBe(want));

  function deps(over: Partial<AttachmentDeps> = {}) {
    const added: string[][] = [];
    const toasts: string[] = [];
    const d: AttachmentDeps = {
      readDataUrl: async (f) => `data:application/octet-stream;base64,${f.name}`,
      saveClipboardImage: async (u) => `/paste/${u.slice(u.indexOf(",") + 1)}`,
      clipboardFiles: async () => ["/c/one.docx"],
      addPaths: async (p) => void added.push(p),
      toast: (s) => toasts.push(s),
      t: (k, p) => `${k}${p ? JSON.stringify(p) : ""}`,
      errorText: (e) => String(e instanceof Error ? e.message : e),
      ...over,
    };
    return { d, added, toasts };
  }

  it("saves every picture at once, adds the saved ones and counts the failures once", async () => {
    const started: string[] = [];
    const { d, added, toasts } = deps({
      saveClipboardImage: async (u) => {
        started.push(u);
        await new Promise((r) => setTimeout(r, 5));
        if (u.endsWith("bad.png")) throw new Error("disk full");
        return `/paste/${u.slice(u.indexOf(",") + 1)}`;
      },
    });
    const a = collectAttachment(transfer({ items: [file("ok.png", "image/png"), file("bad.png", "image/png", 7)] }));
    await runAttachment("pictures", a, d);
    expect(started).toEqual(["data:image/png;base64,ok.png", "data:image/png;base64,bad.png"]);
    expect(added).toEqual([["/paste/ok.png"]]);
    expect(toasts).toEqual(['chat.pasteImagesFailed{"count":1}']);
  });

  it("reports a failure to add internal paths, and nothing of the clipboard list", async () => {
    const one = deps({ addPaths: async () => Promise.reject(new Error("boom")) });
    await runAttachment("internal", { pictures: [], hasFileItem: false, internal: ["/x"] }, one.d);
    expect(one.toasts).toEqual(['chat.addFilesError{"error":"boom"}']);

    const two = deps({ clipboardFiles: async () => Promise.reject(new Error("no list")) });
    await runAttachment("clipboard", { pictures: [], hasFileItem: true, internal: [] }, two.d);
    expect(two.toasts).toEqual([]);
    expect(two.added).toEqual([]);
  });

  it("takes the clipboard file list only within 1200 ms", async () => {
    vi.useFakeTimers();
    try {
      const slow = deps({ clipboardFiles: () => new Promise((r) => setTimeout(() => r(["/late"]), 1500)) });
      const p = runAttachment("clipboard", { pictures: [], hasFileItem: true, internal: [] }, slow.d);
      await vi.advanceTimersByTimeAsync(1600);
      await p;
      expect(slow.added).toEqual([]);
      expect(slow.toasts).toEqual([]);

      const quick = deps({ clipboardFiles: () => new Promise((r) => setTimeout(() => r(["/soon", 4, ""]), 1000)) });
      const q = runAttachment("clipboard", { pictures: [], hasFileItem: true, internal: [] }, quick.d);
      await vi.advanceTimersByTimeAsync(1100);
      await q;
      expect(quick.added).toEqual([["/soon"]]);
    } finally {
      vi.useRealTimers();
    }
  });
});
