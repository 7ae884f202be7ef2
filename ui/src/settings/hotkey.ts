// The screenshot hotkey as the page records it: held modifiers in a fixed
// order, then the key's name by its physical code.

export const DEFAULT_HOTKEY = "F3";
export const MAX_HOTKEY_PARTS = 3;

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const SAME_WORD = new Set(["Space", "Tab", "Enter", "PrintScreen", "Insert", "Delete", "Home", "End", "PageUp", "PageDown"]);

const PUNCTUATION: Record<string, string> = {
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  if (SAME_WORD.has(code)) return code;
  if (code.startsWith("Arrow")) {
    const dir = code.slice(5);
    return dir === "Up" || dir === "Down" || dir === "Left" || dir === "Right" ? dir : null;
  }
  return PUNCTUATION[code] ?? null;
}

export type Recorded = { kind: "ignore" } | { kind: "cancel" } | { kind: "tooMany" } | { kind: "combination"; text: string };

// What one key press means while recording.
export function recordKey(e: KeyPress): Recorded {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(e.key)) return { kind: "ignore" };
  const name = keyName(e.code);
  if (!name) return { kind: "ignore" };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Win");
  parts.push(name);
  if (parts.length > MAX_HOTKEY_PARTS) return { kind: "tooMany" };
  return { kind: "combination", text: parts.join("+") };
}
