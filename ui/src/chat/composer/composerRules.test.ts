// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { readComposerHeight } from "../../lib/prefs";
import { memoryStorage } from "../../lib/memoryStorage";
import { canSendFiles, canSendText, dragHeight, fitHeight, maxHeight, planSend, resetHeight, richState, sendPlanned, type SendInput } from "./composerRules";
import { filterNotes, noteDisplayTitle, noteMessage } from "./favorites";
import type { Note } from "../../bridge/types";

describe("composer height", () => {
  it.each([
    ["500", 740, 360],
    ["100", 740, 262],
    ["abc", 740, 262],
    ["300", 740, 300],
    // A window of 400 px allows at most 240 px.
    ["300", 400, 240],
    ["300", 100, 120],
  ])("stored %s in a window of %d px starts at %d", (stored, inner, want) => {
    const s = memoryStorage();
    s.setItem("corvane.composerHeight", stored);
    expect(fitHeight(readComposerHeight(s), inner)).toBe(want);
  });

  it("double-click sets the default within the window's maximum", () => {
    expect(resetHeight(300)).toBe(180);
    expect(resetHeight(900)).toBe(262);
    expect(maxHeight(2000)).toBe(360);
  });

  it.each([
    [262, 500, 400, 740, 360],
    [262, 500, 560, 740, 202],
    [262, 500, 800, 740, 120],
    [200, 300, 250, 400, 240],
  ])("dragging from %d px at y %d to y %d (window %d) gives %d", (h, y0, y, inner, want) =>
    expect(dragHeight(h, y0, y, inner)).toBe(want),
  );
});

function input(html: string): HTMLElement {
  const el = document.createElement("div");
  el.innerHTML = html;
  return el;
}

describe("the rich input's emptiness", () => {
  it.each([
    ["", true, false],
    ["<br>", true, false],
    ["<div><br></div>", true, false],
    ["<br><br>", true, false],
    ["  ", false, false],
    ["<p></p>", false, false],
    ["a", false, true],
    ["<div>x</div>", false, true],
    ['<span class="composer-image-item"><img class="composer-image" src="data:image/png;base64,A"></span>', false, true],
    ["<hr>", false, true],
    ["<table><tr><td></td></tr></table>", false, true],
  ])("%j: emptied %s, content %s", (html, empty, content) => {
    expect(richState(input(html))).toEqual({ empty, hasContent: content });
  });
});

const base: SendInput = { preparing: false, rich: false, richHtml: "", richHasContent: false, plain: "", pending: [] };
const files = [{ path: "/a" }, { path: "/b" }];

describe("sending everything", () => {
  it("sends the text first, then the files, and nothing while preparing", () => {
    expect(planSend({ ...base, plain: "  hi  ", pending: files })).toEqual({
      text: { text: "hi", rich: false },
      files: ["/a", "/b"],
      clearRich: false,
      clearPlain: true,
    });
    expect(planSend({ ...base, plain: " \n ", pending: files })).toEqual({ text: null, files: ["/a", "/b"], clearRich: false, clearPlain: false });
    expect(planSend({ ...base, plain: "hi", pending: files, preparing: true })).toBeNull();
  });

  it.each([
    [{ plain: "hi", pending: files }, ["text hi", "files /a,/b"]],
    [{ plain: "", pending: files }, ["files /a,/b"]],
    [{ plain: "hi" }, ["text hi"]],
    [{ plain: "  " }, []],
  ])("%j goes out as %j", (over, want) => {
    const log: string[] = [];
    const plan = planSend({ ...base, ...over });
    if (plan) sendPlanned(plan, { text: (t) => log.push(`text ${t}`), files: (p) => log.push(`files ${p.join(",")}`) });
    expect(log).toEqual(want);
  });

  it("builds the rich message without the editing aids", () => {
    const html =
      'x<span class="composer-image-item" contenteditable="false"><img class="composer-image" src="data:image/png;base64,A"><button class="composer-image-remove" contenteditable="false">×</button></span>';
    const plan = planSend({ ...base, rich: true, richHtml: html, richHasContent: true, plain: "ignored" });
    expect(plan?.text?.rich).toBe(true);
    expect(plan?.text?.text).toBe(
      '<div data-corvane-rich="1">x<span class="composer-image-item"><img class="composer-image" src="data:image/png;base64,A"></span></div>',
    );
    expect(plan?.clearRich).toBe(true);
    expect(planSend({ ...base, rich: true, richHtml: "<div><br></div>&nbsp;", richHasContent: true })?.text).toBeNull();
  });

  it.each([
    [{ plain: "x" }, true, false],
    [{ plain: "x", preparing: true, pending: files }, false, false],
    [{ pending: files }, false, true],
    [{ rich: true, plain: "x" }, false, false],
    [{ rich: true, richHasContent: true }, true, false],
  ])("%j: text %s, files %s", (over, text, fileReady) => {
    const s = { ...base, ...over };
    expect(canSendText(s)).toBe(text);
    expect(canSendFiles(s)).toBe(fileReady);
  });
});

const note = (over: Partial<Note>): Note => ({
  id: "n1",
  title: "",
  content: "",
  originalContent: "",
  color: "",
  sortIndex: 0,
  source: "",
  sourceName: "",
  sourceMessageId: null,
  createdAt: 7,
  ...over,
});

describe("favourite notes", () => {
  it.each([
    [{ title: "Plan" }, "Plan"],
    [{ title: "  ", content: "\n\n  first line \nsecond" }, "first line"],
    [{ content: '<div data-corvane-rich="1"><p></p><p>Rich <b>one</b></p></div>' }, "Rich one"],
    [{ content: "" }, ""],
  ])("%j shows as %j", (over, title) => expect(noteDisplayTitle(note(over))).toBe(title));

  it("finds notes by title, display title and source name", () => {
    const list = [note({ id: "a", content: "Quarterly Report" }), note({ id: "b", title: "x", sourceName: "Birch" })];
    expect(filterNotes(list, "  REPORT ").map((n) => n.id)).toEqual(["a"]);
    expect(filterNotes(list, "birch").map((n) => n.id)).toEqual(["b"]);
    expect(filterNotes(list, "").length).toBe(2);
  });

  it("becomes a text message of its own", () => {
    const m = noteMessage(note({ id: "z", content: '<div data-corvane-rich="1">r</div>', createdAt: 99 }));
    expect(m).toMatchObject({ id: "note-z", peerId: "", peerName: "", direction: "out", kind: "text", status: "done", ts: 99, senderTs: 99, seq: 0, rich: true });
  });
});
