import { describe, expect, it } from "vitest";
import { keyPress } from "../test/helpers";
import { keyName, recordKey, type KeyPress } from "./hotkey";

const press = keyPress;

describe("hotkey names", () => {
  it.each([
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["F1", "F1"],
    ["F24", "F24"],
    ["F25", null],
    ["Space", "Space"],
    ["PrintScreen", "PrintScreen"],
    ["PageDown", "PageDown"],
    ["ArrowUp", "Up"],
    ["ArrowRight", "Right"],
    ["Backquote", "`"],
    ["Backslash", "\\"],
    ["Quote", "'"],
    ["Slash", "/"],
    ["MediaPlayPause", null],
    ["Numpad1", null],
    ["Keya", null],
  ])("%s is %s", (code, name) => {
    expect(keyName(code)).toBe(name);
  });
});

describe("recording a combination", () => {
  it.each<[string, KeyPress, ReturnType<typeof recordKey>]>([
    ["modifiers in their fixed order", press("KeyS", { shiftKey: true, ctrlKey: true }), { kind: "combination", text: "Ctrl+Shift+S" }],
    ["Meta is Win, after Shift", press("Digit1", { metaKey: true, altKey: true }), { kind: "combination", text: "Alt+Win+1" }],
    ["a plain key", press("F3"), { kind: "combination", text: "F3" }],
    ["four parts are too many", press("KeyS", { ctrlKey: true, altKey: true, shiftKey: true }), { kind: "tooMany" }],
    ["a modifier alone", press("ControlLeft", { ctrlKey: true }, "Control"), { kind: "ignore" }],
    ["a key without a name", press("MediaPlayPause", { ctrlKey: true }), { kind: "ignore" }],
    ["Escape cancels, held modifiers or not", press("Escape", { ctrlKey: true }, "Escape"), { kind: "cancel" }],
  ])("%s", (_name, e, expected) => {
    expect(recordKey(e)).toEqual(expected);
  });
});
