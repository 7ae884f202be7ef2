// The screenshot overlay's round: the capture, the hover frame, the
// selection and its pointer gestures, and the three endings. Pure: the page
// size, the commands and the timers come in from the view.

import { createStore } from "../lib/store";
import type { CropRect } from "../bridge/types";

export interface Capture {
  path: string;
  width: number;
  height: number;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const HANDLE_SIZE = 10;
// A "new" gesture smaller than this either way is a click.
export const CLICK_LIMIT = 4;
export const CAPTURE_RETRY_MS = 100;
export const CAPTURE_RETRIES = 30;

// The action bar: its size and its distance from the selection.
export const BAR_WIDTH = 140;
export const BAR_HEIGHT = 36;
const BAR_GAP = 8;
const BAR_ABOVE = 44;
const BAR_RIGHT_OFFSET = 132;

interface Drag {
  mode: "new" | "move" | "resize";
  handle: Handle | null;
  start: Point;
  base: Rect | null;
  hoverAtStart: Rect | null;
}

export interface OverlayState {
  capture: Capture | null;
  selection: Rect | null;
  hover: Rect | null;
  error: string;
  favorited: boolean;
  favoriting: boolean;
  drag: Drag | null;
  finishing: boolean;
}

export const EMPTY: OverlayState = {
  capture: null,
  selection: null,
  hover: null,
  error: "",
  favorited: false,
  favoriting: false,
  drag: null,
  finishing: false,
};

export function scaleOf(capture: Capture | null, page: Size): { sx: number; sy: number } {
  if (!capture || page.width <= 0 || page.height <= 0) return { sx: 1, sy: 1 };
  return { sx: capture.width / page.width, sy: capture.height / page.height };
}

export function toImageRect(r: Rect, sx: number, sy: number): CropRect {
  return {
    x: Math.max(0, Math.round(r.left * sx)),
    y: Math.max(0, Math.round(r.top * sy)),
    width: Math.round(r.width * sx),
    height: Math.round(r.height * sy),
  };
}

function spanned(a: Point, b: Point): Rect {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export function handleCentre(r: Rect, h: Handle): Point {
  const x = h.includes("w") ? r.left : h.includes("e") ? r.left + r.width : r.left + r.width / 2;
  const y = h.startsWith("n") ? r.top : h.startsWith("s") ? r.top + r.height : r.top + r.height / 2;
  return { x, y };
}

export function handleAt(r: Rect, p: Point): Handle | null {
  for (const h of HANDLES) {
    const c = handleCentre(r, h);
    if (Math.abs(p.x - c.x) <= HANDLE_SIZE / 2 && Math.abs(p.y - c.y) <= HANDLE_SIZE / 2) return h;
  }
  return null;
}

export function inside(r: Rect, p: Point): boolean {
  return p.x >= r.left && p.x <= r.left + r.width && p.y >= r.top && p.y <= r.top + r.height;
}

export function moved(base: Rect, dx: number, dy: number, page: Size): Rect {
  return {
    ...base,
    left: clamp(base.left + dx, 0, page.width - base.width),
    top: clamp(base.top + dy, 0, page.height - base.height),
  };
}

export function resized(base: Rect, h: Handle, dx: number, dy: number, page: Size): Rect {
  let l = base.left;
  let r = base.left + base.width;
  let t = base.top;
  let b = base.top + base.height;
  if (h.includes("w")) l = clamp(l + dx, 0, page.width);
  if (h.includes("e")) r = clamp(r + dx, 0, page.width);
  if (h.startsWith("n")) t = clamp(t + dy, 0, page.height);
  if (h.startsWith("s")) b = clamp(b + dy, 0, page.height);
  return spanned({ x: l, y: t }, { x: r, y: b });
}

// Below the selection when it fits, else above it; its left edge follows the
// selection's right edge, kept inside the window.
export function barPosition(sel: Rect, page: Size): Point {
  const bottom = sel.top + sel.height;
  const top = bottom + BAR_GAP + BAR_HEIGHT <= page.height ? bottom + BAR_GAP : Math.max(BAR_GAP, sel.top - BAR_ABOVE);
  const left = clamp(sel.left + sel.width - BAR_RIGHT_OFFSET, BAR_GAP, page.width - BAR_WIDTH);
  return { x: left, y: top };
}

export interface OverlayDeps {
  screenshotCapture: () => Promise<unknown>;
  finishScreenshot: (rect: CropRect) => Promise<unknown>;
  favoriteScreenshot: (rect: CropRect, title: string) => Promise<unknown>;
  cancelScreenshot: () => Promise<unknown>;
  showWindow: () => Promise<unknown>;
  page: () => Size;
  favoriteTitle: () => string;
  errorText: (err: unknown) => string;
  wait: (ms: number) => Promise<void>;
}

function asCapture(v: unknown): Capture | null {
  if (!v || typeof v !== "object") return null;
  const c = v as Record<string, unknown>;
  if (typeof c.path !== "string" || typeof c.width !== "number" || typeof c.height !== "number") return null;
  return { path: c.path, width: c.width, height: c.height };
}

export function createOverlay(deps: OverlayDeps) {
  const store = createStore<OverlayState>(EMPTY);
  const patch = (p: Partial<OverlayState>) => store.set((s) => ({ ...s, ...p }));
  let round = 0;

  function refresh(payload: unknown) {
    round += 1;
    store.set({ ...EMPTY, capture: asCapture(payload) });
  }

  // The capture at start-up: it may not be there yet when the window loads.
  async function load() {
    const mine = round;
    for (let i = 0; i <= CAPTURE_RETRIES; i++) {
      try {
        const c = asCapture(await deps.screenshotCapture());
        if (mine !== round) return;
        if (c) return patch({ capture: c });
      } catch (err) {
        if (mine === round) patch({ error: deps.errorText(err) });
        return;
      }
      await deps.wait(CAPTURE_RETRY_MS);
      if (mine !== round) return;
    }
  }

  function hover(payload: unknown) {
    const s = store.get();
    if (s.selection || s.drag) return;
    const p = payload as { x?: unknown; y?: unknown; width?: unknown; height?: unknown } | null;
    if (!p || !s.capture || typeof p.x !== "number" || typeof p.y !== "number") return patch({ hover: null });
    const { sx, sy } = scaleOf(s.capture, deps.page());
    patch({ hover: { left: p.x / sx, top: p.y / sy, width: Number(p.width) / sx, height: Number(p.height) / sy } });
  }

  function pointerDown(p: Point) {
    const s = store.get();
    if (s.finishing) return;
    const sel = s.selection;
    const h = sel ? handleAt(sel, p) : null;
    if (sel && h) return patch({ drag: { mode: "resize", handle: h, start: p, base: sel, hoverAtStart: s.hover } });
    if (sel && inside(sel, p)) return patch({ drag: { mode: "move", handle: null, start: p, base: sel, hoverAtStart: s.hover } });
    patch({
      drag: { mode: "new", handle: null, start: p, base: null, hoverAtStart: s.hover },
      selection: { left: p.x, top: p.y, width: 0, height: 0 },
    });
  }

  function pointerMove(p: Point) {
    const { drag } = store.get();
    if (!drag) return;
    const page = deps.page();
    const dx = p.x - drag.start.x;
    const dy = p.y - drag.start.y;
    if (drag.mode === "new") return patch({ selection: spanned(drag.start, p) });
    if (!drag.base) return;
    if (drag.mode === "move") return patch({ selection: moved(drag.base, dx, dy, page) });
    if (drag.handle) patch({ selection: resized(drag.base, drag.handle, dx, dy, page) });
  }

  function pointerUp() {
    const { drag, selection } = store.get();
    if (!drag) return;
    if (drag.mode === "new" && (!selection || selection.width < CLICK_LIMIT || selection.height < CLICK_LIMIT)) {
      const page = deps.page();
      return patch({
        drag: null,
        hover: null,
        favorited: false,
        selection: drag.hoverAtStart ?? { left: 0, top: 0, width: page.width, height: page.height },
      });
    }
    patch({ drag: null });
  }

  function pointerCancel() {
    patch({ drag: null, selection: null });
  }

  function imageRect(): CropRect | null {
    const s = store.get();
    if (!s.selection) return null;
    const { sx, sy } = scaleOf(s.capture, deps.page());
    return toImageRect(s.selection, sx, sy);
  }

  async function finish() {
    const s = store.get();
    const rect = imageRect();
    if (!s.capture || s.finishing || !rect || rect.width < 1 || rect.height < 1) return;
    patch({ finishing: true });
    try {
      await deps.finishScreenshot(rect);
    } catch (err) {
      patch({ finishing: false, error: deps.errorText(err) });
      await deps.showWindow().catch(() => {});
    }
  }

  async function favorite() {
    const s = store.get();
    const rect = imageRect();
    if (!s.selection || s.favoriting || s.favorited || !rect) return;
    const mine = round;
    patch({ favoriting: true });
    try {
      await deps.favoriteScreenshot({ ...rect, width: Math.max(1, rect.width), height: Math.max(1, rect.height) }, deps.favoriteTitle());
      if (mine === round) patch({ favoriting: false, favorited: true });
    } catch (err) {
      if (mine === round) patch({ favoriting: false, error: deps.errorText(err) });
    }
  }

  function cancel() {
    void deps.cancelScreenshot().catch(() => {});
  }

  return { store, refresh, load, hover, pointerDown, pointerMove, pointerUp, pointerCancel, finish, favorite, cancel, imageRect };
}

export type Overlay = ReturnType<typeof createOverlay>;
