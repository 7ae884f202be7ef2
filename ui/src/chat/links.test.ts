import { describe, expect, it } from "vitest";
import { linkify, openableUrl } from "./links";

describe("linkify", () => {
  it.each([
    ["see https://a.example/x?y=1.", [{ text: "see " }, { text: "https://a.example/x?y=1", url: "https://a.example/x?y=1" }, { text: "." }]],
    ["（HTTP://B.example/路径）。", [{ text: "（" }, { text: "HTTP://B.example/路径", url: "HTTP://B.example/路径" }, { text: "）。" }]],
    ['"https://c.example/a"<b>', [{ text: '"' }, { text: "https://c.example/a", url: "https://c.example/a" }, { text: '"<b>' }]],
    ["javascript:alert(1) ftp://x", [{ text: "javascript:alert(1) ftp://x" }]],
    ["", []],
  ])("%s", (text, segments) => {
    expect(linkify(text)).toEqual(segments);
  });
});

describe("openableUrl", () => {
  // [written href, resolved href (as an anchor on the UI server gives it), what reaches the core]
  const base = "http://127.0.0.1:4321/";
  // An anchor whose href does not parse keeps the text as it is.
  const resolve = (href: string) => {
    try {
      return new URL(href, base).href;
    } catch {
      return href;
    }
  };
  it.each([
    ["https://a.example/x?y=1", "https://a.example/x?y=1"],
    ["HTTP://B.example", "http://b.example/"],
    [" https://c.example/ ", "https://c.example/"],
    ["http://user@d.example/", "http://user@d.example/"],
    // Relative to the page, or bent back onto its own server.
    ["http:/asset?path=/tmp/a.html", null],
    ["https:/evil.example", null],
    ["http:asset?path=/x", null],
    ["http:\\\\evil.example", null],
    ["http:///asset", null],
    ["//evil.example/", null],
    ["/asset?path=/etc/passwd", null],
    ["asset?path=/etc/passwd", null],
    ["http://", null],
    ["http://@evil.example", null],
    // Other schemes.
    ["javascript:alert(1)", null],
    ["mailto:a@b.example", null],
    ["file:///etc/passwd", null],
    ["data:text/html,<script>1</script>", null],
    ["", null],
  ])("%s", (href, expected) => {
    expect(openableUrl(href, resolve(href))).toBe(expected);
  });

  it("refuses a missing href or resolved form", () => {
    expect(openableUrl(null, base)).toBeNull();
    expect(openableUrl("https://a.example/", null)).toBeNull();
  });
});
