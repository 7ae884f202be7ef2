import { describe, expect, it, vi } from "vitest";
import type { I18nRow } from "../bridge/types";
import { manualTimers } from "../test/helpers";
import { createTranslationEditor, ERROR_MS, NOTE_MS, visibleRows } from "./translationEditor";

const row = (key: string, zh: string, en: string): I18nRow => ({ key, zh, en, module: key.split(".")[0] });
const ROWS = [row("chat.a", "你好", "Hello"), row("chat.b", "再见", "Goodbye"), row("chat.c", "谢谢", "Thanks")];

function setup(opts: { failUpsert?: string; importAnswer?: unknown; confirm?: boolean; reloaded?: I18nRow[] } = {}) {
  const timers = manualTimers();
  let core = ROWS.map((r) => ({ ...r }));
  const commands = {
    i18nLoad: vi.fn(async () => ({ rows: core.map((r) => ({ ...r })) })),
    i18nUpsertRow: vi.fn(async (r: I18nRow) => {
      if (r.key === opts.failUpsert) throw new Error("database is locked");
      core = core.map((c) => (c.key === r.key ? { ...r } : c));
      return null;
    }),
    i18nDeleteRow: vi.fn(async (key: string) => {
      core = core.filter((r) => r.key !== key);
      return null;
    }),
    i18nImport: vi.fn(async () => {
      if (opts.reloaded) core = opts.reloaded;
      return opts.importAnswer ?? { added: 1, updated: 2, total: 4 };
    }),
    i18nExport: vi.fn(async () => null),
  };
  const reloadTranslations = vi.fn(async () => {});
  const editor = createTranslationEditor({
    commands,
    reloadTranslations,
    confirm: async () => opts.confirm ?? true,
    pickImport: async () => "/tmp/in.xlsx",
    pickExport: async () => "/tmp/out.xlsx",
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    errorText: (e) => (e as Error).message,
    ...timers,
  });
  return { editor, commands, reloadTranslations, timers, core: () => core };
}

describe("translation editor", () => {
  it.each([
    ["matches Chinese text", "再", ["chat.b"]],
    ["matches English text in any case", "  HELLO ", ["chat.a"]],
    ["does not match keys", "chat.c", []],
    ["shows all for a blank query", " ", ["chat.a", "chat.b", "chat.c"]],
  ])("search %s", (_, q, want) => expect(visibleRows(ROWS, q).map((r) => r.key)).toEqual(want));

  it("keeps an edit of a row filtered out of view and saves it in the order of first edit", async () => {
    const s = setup();
    await s.editor.open();
    s.editor.edit("chat.c", "en", "Thank you");
    s.editor.edit("chat.a", "zh", "您好");
    s.editor.setQuery("再见");
    s.editor.edit("chat.c", "zh", "多谢");
    expect(s.editor.get().dirty).toEqual(["chat.c", "chat.a"]);
    await s.editor.save();
    expect(s.commands.i18nUpsertRow.mock.calls.map((c) => c[0])).toEqual([row("chat.c", "多谢", "Thank you"), row("chat.a", "您好", "Hello")]);
    expect(s.reloadTranslations).toHaveBeenCalled();
    expect(s.editor.get()).toMatchObject({ dirty: [], note: 'translation.saved {"count":2}', saving: false });
  });

  it("a failing save stops there, shows the error and keeps every row marked", async () => {
    const s = setup({ failUpsert: "chat.b" });
    await s.editor.open();
    for (const k of ["chat.a", "chat.b", "chat.c"]) s.editor.edit(k, "en", `${k}!`);
    await s.editor.save();
    expect(s.core().map((r) => r.en)).toEqual(["chat.a!", "Goodbye", "Thanks"]);
    expect(s.editor.get()).toMatchObject({ dirty: ["chat.a", "chat.b", "chat.c"], error: "database is locked", saving: false });
    s.timers.advance(ERROR_MS);
    expect(s.editor.get().error).toBe("");
  });

  it("an import drops unsaved edits and shows the core's counts", async () => {
    const s = setup({ reloaded: [row("chat.a", "新", "New")] });
    await s.editor.open();
    s.editor.edit("chat.b", "en", "Bye");
    await s.editor.importFile();
    expect(s.editor.get()).toMatchObject({ rows: [row("chat.a", "新", "New")], dirty: [], note: 'translation.imported {"added":1,"updated":2}' });
    expect(s.reloadTranslations).toHaveBeenCalled();
  });

  it.each([
    ["confirmed: the row goes and its mark with it", true, ["chat.a", "chat.c"], "translation.deleted"],
    ["declined: nothing changes", false, ["chat.a", "chat.b", "chat.c"], ""],
  ])("delete %s", async (_, confirm, keys, note) => {
    const s = setup({ confirm });
    await s.editor.open();
    s.editor.edit("chat.b", "zh", "x");
    await s.editor.remove("chat.b");
    expect(s.editor.get().rows.map((r) => r.key)).toEqual(keys);
    expect(s.editor.get().dirty).toEqual(confirm ? [] : ["chat.b"]);
    expect(s.editor.get().note).toBe(note);
  });

  it("a new note restarts its time", async () => {
    const s = setup();
    await s.editor.open();
    await s.editor.exportFile();
    s.timers.advance(NOTE_MS - 100);
    await s.editor.exportFile();
    s.timers.advance(200);
    expect(s.editor.get().note).toBe('translation.exported {"path":"/tmp/out.xlsx"}');
    s.timers.advance(NOTE_MS);
    expect(s.editor.get().note).toBe("");
  });
});
