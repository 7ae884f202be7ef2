// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isRich, isSavedRichTextFile, looksLikeMarkdown, plainText, renderMarkdown, richFragment, richMessage, sanitize } from "./richText";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function parse(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("sanitize", () => {
  it("makes a hostile rich text harmless", () => {
    const hostile =
      `<div data-corvane-rich="1">` +
      `<script>alert(1)</script>` +
      `<p onclick="steal()" style="color:red" class="x">hi <b onmouseover="x()">there</b></p>` +
      `<a href="javascript:alert(1)">js</a><a href=" JaVaScRiPt:alert(1)">js2</a>` +
      `<a href="data:text/html,<script>1</script>">data</a><a href="vbscript:x">vb</a>` +
      `<a href="https://ok.example/" target="_blank" data-x="1">ok</a><a href="MAILTO:a@b.example">mail</a>` +
      `<a href="http:/asset?path=/tmp/a.html">own server</a><a href="https:/evil.example">no host</a>` +
      `<img src="https://tracker.example/p.gif" onerror="x()"><img src="//tracker.example/p.gif">` +
      `<img src="data:image/svg+xml;base64,PHN2Zz4=" alt="pic"><img src="${PNG}" class="composer-image big" width="10">` +
      `<iframe src="https://x.example"></iframe><svg><script>1</script></svg><style>*{}</style>` +
      `<form action="https://x.example"><input value="v"></form>` +
      `</div>`;
    const out = sanitize(hostile);
    const root = parse(out);
    expect(out).not.toMatch(/script|onclick|onerror|onmouseover|style|iframe|svg|form|input|data-|target|tracker/i);
    expect(root.querySelector("p")!.hasAttribute("class")).toBe(false);
    const hrefs = Array.from(root.querySelectorAll("a")).map((a) => a.getAttribute("href"));
    expect(hrefs).toEqual([null, null, null, null, "https://ok.example/", "MAILTO:a@b.example", null, null]);
    const srcs = Array.from(root.querySelectorAll("img")).map((i) => [i.getAttribute("src"), i.getAttribute("class")]);
    expect(srcs).toEqual([
      [null, null],
      [null, null],
      [null, null],
      [PNG, "composer-image"],
    ]);
    expect(root.textContent).toContain("hi there");
  });

  it("keeps the image item class alone, drops the marker and takes the body without one", () => {
    const out = sanitize(`<div data-corvane-rich="1"><span class="composer-image-item a b"><img src="${PNG}"></span></div>`);
    expect(out).toBe(`<span class="composer-image-item"><img src="${PNG}"></span>`);
    expect(sanitize("<h1>T</h1><table><tr><td>c</td></tr></table>")).toBe("<h1>T</h1>c");
    expect(sanitize("")).toBe("");
  });
});

describe("rich texts", () => {
  it("plain text gives placeholders and at most one empty line", () => {
    const img = `<span class="composer-image-item"><img class="composer-image" src="${PNG}"></span>`;
    const html = richFragment(`<p>one</p>${img}<div><br></div><div><br></div><div><br></div><p>two</p>${img}<p>three<br>four</p>`);
    expect(isRich(html)).toBe(true);
    expect(plainText(html, "[Image]")).toBe("one\n[Image]\n\ntwo\n[Image]three\nfour");
  });

  it("a rich message leaves out the editing aids", () => {
    const msg = richMessage(`<span class="composer-image-item" contenteditable="false"><img src="${PNG}"><button class="composer-image-remove">x</button></span>`);
    expect(msg).toBe(`<div data-corvane-rich="1"><span class="composer-image-item"><img src="${PNG}"></span></div>`);
  });

  it.each([
    ["# Title", true],
    ["#Title", false],
    ["- [ ] task", true],
    ["text **bold** text", true],
    ["> quoted", true],
    ["see [a](https://x.example)", true],
    ["```\ncode\n```", true],
    ["just words", false],
  ])("looks like Markdown: %j → %s", (text, want) => {
    expect(looksLikeMarkdown(text)).toBe(want);
  });

  it("renders Markdown through the sanitiser", () => {
    const out = renderMarkdown("# Hi\nline one\nline two\n\n[x](javascript:alert(1)) <img src=x onerror=alert(1)> ![p](https://t.example/p.png) " +
        "[report](http:/asset?path=/tmp/a.html) [h](https:/evil.example)");
    expect(out).toContain("<h1>Hi</h1>");
    expect(out).toContain("line one<br>");
    const root = parse(out);
    expect(out).not.toMatch(/onerror|t\.example/);
    expect(Array.from(root.querySelectorAll("[href], [src]"))).toEqual([]);
  });

  it.each([
    ["Rich text-3 (2).html", true],
    ["富文本-12.HTM", true],
    ["Rich text.html", false],
    ["Rich text-3.html.exe", false],
  ])("saved rich-text file %s → %s", (name, want) => {
    expect(isSavedRichTextFile(name)).toBe(want);
  });
});
