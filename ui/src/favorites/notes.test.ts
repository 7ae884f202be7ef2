import { describe, expect, it, vi } from "vitest";
import type { ChatMessage, Note } from "../bridge/types";
import { testNote } from "../test/testNote";
import { testMessage } from "../test/testMessage";
import { createNotes, type NotesCommands } from "./notes";

const note = (id: string, fields: Partial<Note> = {}): Note => testNote(id, { content: `text ${id}`, ...fields });

// A small core: notes keyed by source message, stars by message id.
function world(opts: { messages?: ChatMessage[]; shadow?: ChatMessage[]; notes?: Note[]; fail?: string[] } = {}) {
  let list = [...(opts.notes ?? [])];
  const messages = new Map((opts.messages ?? []).map((m) => [m.id, m]));
  const shadow = new Map((opts.shadow ?? []).map((m) => [m.id, m]));
  const core = new Map<string, Note>();
  for (const n of list) if (n.sourceMessageId) core.set(n.sourceMessageId, n);
  let seq = 0;
  const failing = (cmd: string) => (opts.fail ?? []).includes(cmd);
  const commands: NotesCommands = {
    createNote: vi.fn(async (title, content, color, source, sourceMessageId, sourceName) => {
      if (failing("createNote")) throw new Error("disk full");
      const have = sourceMessageId ? core.get(sourceMessageId) : undefined;
      if (have) return have;
      const n = note(`n${++seq}`, { title, content, color, source, sourceMessageId: sourceMessageId ?? null, sourceName: sourceName ?? "" });
      if (sourceMessageId) core.set(sourceMessageId, n);
      return n;
    }),
    updateNote: vi.fn(async (id, title, content, color) => note(id, { title, content, color: color ?? "gray" })),
    deleteNote: vi.fn(async (id) => {
      if (failing("deleteNote")) throw new Error("no such note");
      for (const [k, n] of core) if (n.id === id) core.delete(k);
      return null;
    }),
    setNoteColor: vi.fn(async () => {
      throw new Error("ignored");
    }),
    reorderNotes: vi.fn(async () => null),
    deleteNoteByMessage: vi.fn(async (mid) => {
      core.delete(mid);
      return null;
    }),
    setMessageFavorite: vi.fn(async (id, favorited) => {
      const m = messages.get(id);
      if (!m) return null;
      const u = { ...m, favorited };
      messages.set(id, u);
      return u;
    }),
  };
  const toasts: string[] = [];
  const favoriteFiles = new Set<string>();
  const store = createNotes({
    commands,
    notes: () => list,
    setNotes: (fn) => (list = fn(list)),
    findMessage: (id) => messages.get(id) ?? null,
    findShadowMessage: (id) => shadow.get(id) ?? null,
    writeShadowMessage: (m) => shadow.set(m.id, m),
    mergeMessage: (m) => (messages.has(m.id) ? messages.set(m.id, m) : undefined),
    setFavoriteFile: (m, on) => (on ? favoriteFiles.add(m.id) : favoriteFiles.delete(m.id)),
    reloadFavorites: () => {},
    readRichFile: async (path) => (path === "/dl/Rich text-1.html" ? '<div data-corvane-rich="1"><b>saved</b></div>' : ""),
    toast: (s) => toasts.push(s),
    errorText: (e) => String((e as Error).message),
    t: (k) => k,
  });
  return { store, commands, notes: () => list, messages, shadow, toasts, favoriteFiles };
}

const text = (id: string, t: string, fields: Partial<ChatMessage> = {}) => testMessage({ id, text: t, peerName: "Bob", ...fields });

describe("stars and notes", () => {
  it("starring a text makes a message note; unstarring removes it", async () => {
    const w = world({ messages: [text("m1", "hello")] });
    await w.store.toggleFavorite("m1");
    expect(w.notes()).toMatchObject([{ source: "message", sourceMessageId: "m1", sourceName: "Bob", content: "hello" }]);
    expect(w.messages.get("m1")?.favorited).toBe(true);
    await w.store.toggleFavorite("m1");
    expect(w.notes()).toEqual([]);
    expect(w.commands.deleteNoteByMessage).toHaveBeenCalledWith("m1");
    expect(w.toasts).toEqual(["status.favorited", "status.unfavorited"]);
  });

  it("deleting a message note unstars its message, also one kept only for a shadow device", async () => {
    const w = world({ messages: [text("m1", "a", { favorited: true })], shadow: [text("s1", "b", { peerId: "shadow-1", favorited: true })] });
    await w.store.migrateFavoriteNotes([...w.messages.values(), ...w.shadow.values()]);
    expect(w.notes().map((n) => n.sourceMessageId)).toEqual(["m1", "s1"]);
    for (const n of [...w.notes()]) await w.store.deleteNote(n);
    expect(w.messages.get("m1")?.favorited).toBe(false);
    expect(w.shadow.get("s1")?.favorited).toBe(false);
    // The shadow device's message never reaches the core.
    expect(vi.mocked(w.commands.setMessageFavorite).mock.calls.map((c) => c[0])).toEqual(["m1"]);
    expect(w.notes()).toEqual([]);
  });

  it("a shadow device's message shown in the open conversation is starred on the page, not in the core", async () => {
    const open = text("s2", "kept here", { peerId: "shadow-9" });
    const w = world({ messages: [open], shadow: [open] });
    await w.store.toggleFavorite("s2");
    expect(w.shadow.get("s2")?.favorited).toBe(true);
    expect(w.commands.setMessageFavorite).not.toHaveBeenCalled();
    expect(w.notes().map((n) => n.sourceMessageId)).toEqual(["s2"]);
  });

  it("a selection starred at once gives each newly starred text its note, and unstarring removes them", async () => {
    const w = world({ messages: [text("m1", "one"), text("m2", "two", { favorited: true }), text("m3", "three")] });
    await w.store.migrateFavoriteNotes([...w.messages.values()].filter((m) => m.favorited));
    await w.store.setFavorites(["m1", "m2", "m3"], true);
    expect(w.notes().map((n) => n.sourceMessageId)).toEqual(["m2", "m1", "m3"]);
    // m2 was starred already: the core is not asked again.
    expect(vi.mocked(w.commands.setMessageFavorite).mock.calls.map((c) => c[0])).toEqual(["m1", "m3"]);
    await w.store.setFavorites(["m1", "m2", "m3"], false);
    expect(w.notes()).toEqual([]);
    expect([...w.messages.values()].some((m) => m.favorited)).toBe(false);
    expect(w.toasts).toEqual([]);
  });

  it("starring again after the note was deleted makes a new note", async () => {
    const w = world({ messages: [text("m1", "again")] });
    await w.store.toggleFavorite("m1");
    await w.store.deleteNote(w.notes()[0]);
    await w.store.toggleFavorite("m1");
    expect(w.notes()).toHaveLength(1);
    expect(w.notes()[0].id).toBe("n2");
  });

  it.each([
    ["a message with a note gets none", [text("m1", "x", { favorited: true })], ["m1"], ["m1"]],
    ["a file message gets none", [testMessage({ id: "f", kind: "file", text: null, fileName: "a.png", filePath: "/dl/a.png" })], [], []],
    ["a blank text gets none", [text("b", "   ")], [], []],
    [
      "a saved rich text gets its file's body",
      [testMessage({ id: "r", kind: "file", fileName: "Rich text-1.html", filePath: "/dl/Rich text-1.html" })],
      [],
      ["r"],
    ],
  ])("migration: %s", async (_, favs, existing, want) => {
    const w = world({ notes: existing.map((id) => note(`old-${id}`, { source: "message", sourceMessageId: id })) });
    await w.store.migrateFavoriteNotes(favs);
    expect(w.notes().map((n) => n.sourceMessageId)).toEqual(want);
  });

  it("a failing note creation during migration is silent", async () => {
    const w = world({ fail: ["createNote"] });
    await w.store.migrateFavoriteNotes([text("m1", "x")]);
    expect(w.notes()).toEqual([]);
    expect(w.toasts).toEqual([]);
  });
});

describe("manual notes", () => {
  it.each([
    ["blank content is not saved", "  \n ", false],
    ["content is saved with a trimmed title", "body", true],
  ])("%s", async (_, content, saved) => {
    const w = world();
    expect(await w.store.createNote("  Title ", content, null)).toBe(saved);
    expect(w.notes().map((n) => [n.title, n.color, n.source])).toEqual(saved ? [["Title", "gray", "manual"]] : []);
  });

  it("a failing delete keeps the note and says why", async () => {
    const w = world({ notes: [note("a")], fail: ["deleteNote"] });
    await w.store.deleteNote(note("a"));
    expect(w.notes().map((n) => n.id)).toEqual(["a"]);
    expect(w.toasts).toEqual(["no such note"]);
  });

  it("colour and order change at once and stay when the core refuses", async () => {
    const w = world({ notes: [note("a"), note("b"), note("c")] });
    w.store.changeNoteColor("b", "blue");
    w.store.reorderNotes(["c", "a", "ghost"]);
    expect(w.notes().map((n) => `${n.id}:${n.color}`)).toEqual(["c:gray", "a:gray"]);
    expect(w.commands.reorderNotes).toHaveBeenCalledWith(["c", "a", "ghost"]);
    await Promise.resolve();
    expect(w.toasts).toEqual([]);
  });
});
