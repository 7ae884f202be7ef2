import { describe, expect, it } from "vitest";
import { qrPicture } from "./qr";

// Versions by the byte capacity of level M: 1 holds 14 bytes, 2 holds 26, 3 holds 42.
describe("QR picture", () => {
  it.each([
    ["a".repeat(14), 21],
    ["a".repeat(15), 25],
    ["a".repeat(26), 25],
    ["a".repeat(27), 29],
    // Four UTF-8 bytes per character, not one.
    ["😀😀😀😀", 25],
  ])("%s takes %d modules", (text, modules) => {
    expect(qrPicture(text).modules).toBe(modules);
  });

  it("is 260 px with one module of margin and the finder pattern in the corner", () => {
    const { svg, modules } = qrPicture("http://192.168.1.5:47811/share/a.txt");
    expect(svg).toContain('width="260" height="260"');
    expect(svg).toContain(`viewBox="0 0 ${modules + 2} ${modules + 2}"`);
    // The top-left finder starts at the margin: module (1, 1) is dark, (0, 0) is not drawn.
    expect(svg).toContain("M1 1h1v1h-1z");
    expect(svg).not.toContain("M0 0h1");
  });
});
