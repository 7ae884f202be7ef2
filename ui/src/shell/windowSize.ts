// The main window's stored size, in physical pixels.

export const MIN_STORED = { width: 720, height: 520 };
const MAX = { width: 2560, height: 1600 };
export const RESIZE_SETTLE_MS = 240;

const clamp = (v: number, lo: number, hi: number) => Math.round(Math.min(hi, Math.max(lo, v)));

function fits(size: { width: number; height: number } | null | undefined): size is { width: number; height: number } {
  return (
    !!size &&
    Number.isFinite(size.width) &&
    Number.isFinite(size.height) &&
    size.width >= MIN_STORED.width &&
    size.height >= MIN_STORED.height
  );
}

// The size to give the window at start, or null to keep its own.
export function sizeToApply(stored: { width: number; height: number } | null): { width: number; height: number } | null {
  if (!fits(stored)) return null;
  return {
    width: clamp(stored.width, MIN_STORED.width, MAX.width),
    height: clamp(stored.height, MIN_STORED.height, MAX.height),
  };
}

// The size to store after a resize, or null when it is too small to keep.
export const sizeToStore = sizeToApply;
