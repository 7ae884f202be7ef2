// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Note } from "../bridge/types";
import { testNote } from "../test/testNote";
import { isRich, sanitize } from "../chat/richText";
import { colorOf, editorContent, editorHtml, linkTarget, moveTo, noteTitleOf, reorderWithinFilter, visibleNotes } from "./noteRules";
import { missingPaths } from "./missingFiles";

const note = (id: string, color: string, fields: Partial<Note> = {}): Note => testNote(id, { color, ...fields });

describe("colour filter and reorder", () => {
  const all = [note("b1", "blue"), note("g1", "gray"), note("b2", "blue"), note("x", "no-such"), note("b3", "blue")];

  it.each([
    ["a colour outside the table counts as gray", "gray", ["g1", "x"]],
    ["a colour keeps the list order", "blue", ["b1", "b2", "b3"]],
    ["all shows every note", "all", ["b1", "g1", "b2", "x", "b3"]],
  ])("%s", (_, filter, want) => expect(visibleNotes(all, filter).map((n) => n.id)).toEqual(want));

  it.each([
    ["blue notes swap among the places blue notes held", "blue", ["b3", "b1", "b2"], ["b3", "g1", "b1", "x", "b2"]],
    ["gray notes move without touching blue ones", "gray", ["x", "g1"], ["b1", "x", "b2", "g1", "b3"]],
    ["without a filter the new order is the order", "all", ["x", "b1", "g1", "b2", "b3"], ["x", "b1", "g1", "b2", "b3"]],
  ])("%s", (_, filter, view, want) => expect(reorderWithinFilter(all, filter, view)).toEqual(want));

  it.each([
    ["forward", "a", "c", ["b", "c", "a", "d"]],
    ["backward", "d", "b", ["a", "d", "b", "c"]],
    ["onto itself", "b", "b", ["a", "b", "c", "d"]],
    ["onto a card not in view", "b", "zz", ["a", "b", "c", "d"]],
  ])("a dragged card takes the place of the card under it: %s", (_, from, to, want) =>
    expect(moveTo(["a", "b", "c", "d"], from, to)).toEqual(want),
  );

  it("shows an unknown colour as gray", () => expect([colorOf("teal"), colorOf("mauve"), colorOf(null)]).toEqual(["teal", "gray", "gray"]));
});

describe("editor content", () => {
  it.each([
    ["blank paragraphs", "<p>  </p><p></p>", "  \n", ""],
    ["plain paragraphs store trimmed text", "<p> hello </p><p>world</p>", " hello \nworld ", "hello \nworld"],
  ])("%s", (_, html, plain, want) => expect(editorContent(html, plain)).toBe(want));

  it.each([
    ["bold only", "<p><strong>loud</strong></p>"],
    ["a link", '<p><a href="https://x.test">x</a></p>'],
    ["a picture", '<p><img src="data:image/png;base64,iVBORw0KGgo="></p>'],
    ["a list", "<ul><li><p>one</p></li></ul>"],
  ])("%s is stored as rich content", (_, html) => {
    const out = editorContent(html, "text");
    expect(isRich(out)).toBe(true);
    expect(sanitize(out)).not.toBe("");
  });

  it("opens plain text one paragraph per line with markup escaped", () => {
    expect(editorHtml("a<b>\n\nc", sanitize)).toBe("<p>a&lt;b&gt;</p><p><br></p><p>c</p>");
  });

  it("opens rich content through the sanitiser", () => {
    const html = editorHtml('<div data-corvane-rich="1"><b>x</b><img src="https://evil.test/t.png" onerror="alert(1)"></div>', sanitize);
    expect(html).toContain("<b>x</b>");
    expect(html).not.toMatch(/onerror|evil\.test/);
  });

  it.each([
    ["https://example.com/a?b", "https://example.com/a?b"],
    ["  example.com/path ", "https://example.com/path"],
    ["ftp://files.test/x", "ftp://files.test/x"],
    ["not a link", null],
    ["example.c", null],
    ["http://has space", null],
  ])("selection %j links to %j", (sel, want) => expect(linkTarget(sel)).toBe(want));

  it.each([
    ["the title when set", { title: "T", content: "body" }, "T"],
    ["else the first non-blank line", { title: " ", content: "\n  \nsecond\nthird" }, "second"],
    ["the text of rich content", { title: "", content: '<div data-corvane-rich="1"><p><b>Rich</b> line</p></div>' }, "Rich line"],
  ])("the shown title is %s", (_, n, want) => expect(noteTitleOf(n)).toBe(want));
});

describe("missing favourite files", () => {
  it("asks each distinct path once and marks only what is reported gone", async () => {
    const asked: string[][] = [];
    const paths = Array.from({ length: 1203 }, (_, i) => `/f/${i}`);
    const missing = await missingPaths([...paths, "/f/1", ""], async (chunk) => {
      asked.push(chunk);
      if (chunk.includes("/f/600")) throw new Error("bridge down");
      return chunk.map((path) => ({ path, exists: path !== "/f/7" && path !== "/f/600" }));
    });
    expect(asked.flat().sort()).toEqual([...paths].sort());
    expect([...missing]).toEqual(["/f/7"]);
  });
});
