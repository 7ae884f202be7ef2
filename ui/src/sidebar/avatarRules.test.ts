import { describe, expect, it } from "vitest";
import { avatarContent, avatarIconSize, avatarLetterSize, avatarTone } from "./avatarRules";

describe("avatar", () => {
  it("takes its tone from the name's UTF-16 code units, the same every time", () => {
    // h = (h * 31 + c) mod 5 over the code units
    expect(avatarTone("A")).toBe(["blue", "purple", "green", "orange", "pink"][65 % 5]);
    expect(avatarTone("Bob")).toBe(avatarTone("Bob"));
    const bob = [66, 111, 98].reduce((h, c) => (h * 31 + c) % 5, 0);
    expect(avatarTone("Bob")).toBe(["blue", "purple", "green", "orange", "pink"][bob]);
    // An empty name is drawn as "?"; a character outside the BMP counts as two units.
    expect(avatarTone("")).toBe(avatarTone("?"));
    const emoji = [0xd83d, 0xde00].reduce((h, c) => (h * 31 + c) % 5, 0);
    expect(avatarTone("😀")).toBe(["blue", "purple", "green", "orange", "pink"][emoji]);
  });

  it.each([
    ["Bob", "windows", { kind: "monitor" }],
    ["Bob", "Desktop", { kind: "monitor" }],
    ["Bob", "my-pc", { kind: "monitor" }],
    ["Bob", "android", { kind: "phone" }],
    ["bob", "linux", { kind: "letter", letter: "B" }],
    ["  éva", "", { kind: "letter", letter: "É" }],
    ["", null, { kind: "letter", letter: "?" }],
    ["澈舟", "linux", { kind: "letter", letter: "澈" }],
  ])("%j on %j shows %j", (name, platform, want) => {
    expect(avatarContent(name, platform)).toEqual(want);
  });

  it("sizes its icon and letter with the avatar, never below their minimum", () => {
    expect([avatarIconSize(20), avatarIconSize(42), avatarLetterSize(20), avatarLetterSize(48)]).toEqual([16, 21, 12, 19]);
  });
});
