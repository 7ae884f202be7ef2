import { describe, expect, it } from "vitest";
import { noteTitle } from "./RichNoteCard";

describe("noteTitle", () => {
  it.each<[string, string | null]>([
    ["", null],
    ["\n  \n", null],
    ["  Trip checklist  \npassports", "Trip checklist"],
    ["\r\n\r\nSecond line first", "Second line first"],
    ["x".repeat(100), "x".repeat(80)],
    // Cut by characters, never inside a surrogate pair.
    ["😀".repeat(81), "😀".repeat(80)],
  ])("%j → %j", (plain, want) => expect(noteTitle(plain)).toBe(want));
});
