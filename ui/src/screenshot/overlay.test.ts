import { describe, expect, it, vi } from "vitest";
import { barPosition, createOverlay, resized, moved, toImageRect, type OverlayDeps, type Rect } from "./overlay";

const PAGE = { width: 800, height: 600 };

function overlayWith(over: Partial<OverlayDeps> = {}, page = PAGE) {
  const deps: OverlayDeps = {
    screenshotCapture: vi.fn(async () => ({ path: "/d/c.png", width: page.width * 1.5, height: page.height * 1.5 })),
    finishScreenshot: vi.fn(async () => "/d/s.png"),
    favoriteScreenshot: vi.fn(async () => ({})),
    cancelScreenshot: vi.fn(async () => null),
    showWindow: vi.fn(async () => null),
    page: () => page,
    favoriteTitle: () => "Screenshot now",
    errorText: (e) => String(e instanceof Error ? e.message : e),
    wait: async () => {},
    ...over,
  };
  return { o: createOverlay(deps), deps };
}

function drag(o: ReturnType<typeof createOverlay>, from: [number, number], to: [number, number]) {
  o.pointerDown({ x: from[0], y: from[1] });
  o.pointerMove({ x: to[0], y: to[1] });
  o.pointerUp();
}

describe("overlay geometry", () => {
  it("turns page rectangles into image pixels", () => {
    expect(toImageRect({ left: 10, top: 20, width: 100, height: 100 }, 1.5, 1.5)).toEqual({ x: 15, y: 30, width: 150, height: 150 });
    expect(toImageRect({ left: -2, top: 0.2, width: 3, height: 3 }, 1, 1)).toEqual({ x: 0, y: 0, width: 3, height: 3 });
  });

  it.each<[string, Rect, string, number, number, Rect]>([
    ["w past the right edge flips", { left: 100, top: 100, width: 50, height: 50 }, "w", 100, 0, { left: 150, top: 100, width: 50, height: 50 }],
    ["se grows", { left: 100, top: 100, width: 50, height: 50 }, "se", 10, 20, { left: 100, top: 100, width: 60, height: 70 }],
    ["n stops at the top", { left: 100, top: 100, width: 50, height: 50 }, "n", 0, -500, { left: 100, top: 0, width: 50, height: 150 }],
    ["e stops at the right", { left: 700, top: 0, width: 50, height: 50 }, "e", 500, 0, { left: 700, top: 0, width: 100, height: 50 }],
  ])("resize: %s", (_, base, h, dx, dy, want) => {
    expect(resized(base, h as never, dx, dy, PAGE)).toEqual(want);
  });

  it("moving stops at the window's edges", () => {
    const base = { left: 10, top: 10, width: 100, height: 50 };
    expect(moved(base, -50, -50, PAGE)).toEqual({ ...base, left: 0, top: 0 });
    expect(moved(base, 5000, 5000, PAGE)).toEqual({ ...base, left: 700, top: 550 });
  });

  it.each([
    ["below when it fits", { left: 300, top: 100, width: 200, height: 100 }, { x: 368, y: 208 }],
    ["above when it does not", { left: 300, top: 500, width: 200, height: 90 }, { x: 368, y: 456 }],
    ["kept 8 from the top", { left: 300, top: 20, width: 200, height: 570 }, { x: 368, y: 8 }],
    ["kept inside on the left", { left: 0, top: 0, width: 40, height: 40 }, { x: 8, y: 48 }],
    ["kept inside on the right", { left: 700, top: 0, width: 100, height: 40 }, { x: 660, y: 48 }],
  ])("action bar %s", (_, sel, want) => {
    expect(barPosition(sel, PAGE)).toEqual(want);
  });
});

describe("overlay round", () => {
  it("a 100 px selection on a 1.5 screen is finished as 150 × 150 image pixels", async () => {
    const { o, deps } = overlayWith();
    await o.load();
    drag(o, [10, 10], [110, 110]);
    expect(o.imageRect()).toEqual({ x: 15, y: 15, width: 150, height: 150 });
    await o.finish();
    expect(deps.finishScreenshot).toHaveBeenCalledWith({ x: 15, y: 15, width: 150, height: 150 });
    expect(o.store.get().finishing).toBe(true);
  });

  it("a click, or a drag of 3 by 50, selects the hovered window or the whole page", async () => {
    const { o } = overlayWith();
    await o.load();
    o.hover({ x: 150, y: 75, width: 300, height: 150 });
    expect(o.store.get().hover).toEqual({ left: 100, top: 50, width: 200, height: 100 });
    drag(o, [200, 200], [203, 250]);
    expect(o.store.get().selection).toEqual({ left: 100, top: 50, width: 200, height: 100 });
    expect(o.store.get().hover).toBeNull();

    o.refresh({ path: "/d/c2.png", width: 1200, height: 900 });
    drag(o, [200, 200], [200, 200]);
    expect(o.store.get().selection).toEqual({ left: 0, top: 0, width: 800, height: 600 });
  });

  it("hover is ignored while a selection exists and cleared without payload", async () => {
    const { o } = overlayWith();
    await o.load();
    o.hover(null);
    expect(o.store.get().hover).toBeNull();
    drag(o, [10, 10], [100, 100]);
    o.hover({ x: 0, y: 0, width: 30, height: 30 });
    expect(o.store.get().hover).toBeNull();
  });

  it("a new capture starts over and a cancelled pointer drops the selection", async () => {
    const { o } = overlayWith();
    await o.load();
    drag(o, [10, 10], [100, 100]);
    o.refresh({ path: "/d/c2.png", width: 1200, height: 900 });
    expect(o.store.get()).toMatchObject({ selection: null, capture: { path: "/d/c2.png" }, favorited: false, error: "" });
    o.pointerDown({ x: 10, y: 10 });
    o.pointerMove({ x: 90, y: 90 });
    o.pointerCancel();
    expect(o.store.get().selection).toBeNull();
  });

  it("finish needs a selection; a failure shows its text and the window again", async () => {
    const finishScreenshot = vi.fn(async () => {
      throw new Error("Screenshot data expired");
    });
    const { o, deps } = overlayWith({ finishScreenshot });
    await o.load();
    await o.finish();
    expect(finishScreenshot).not.toHaveBeenCalled();
    drag(o, [10, 10], [100, 100]);
    await o.finish();
    expect(o.store.get()).toMatchObject({ finishing: false, error: "Screenshot data expired", selection: { left: 10 } });
    expect(deps.showWindow).toHaveBeenCalled();
  });

  it("a favourite is saved once per selection; a click selection clears the mark", async () => {
    const { o, deps } = overlayWith();
    await o.load();
    drag(o, [10, 10], [100, 100]);
    await o.favorite();
    await o.favorite();
    expect(deps.favoriteScreenshot).toHaveBeenCalledTimes(1);
    expect(deps.favoriteScreenshot).toHaveBeenCalledWith({ x: 15, y: 15, width: 135, height: 135 }, "Screenshot now");
    expect(o.store.get().favorited).toBe(true);
    drag(o, [500, 500], [500, 500]);
    expect(o.store.get().favorited).toBe(false);
  });

  it("asks for the capture again while there is none, and shows a failure", async () => {
    const answers: unknown[] = [null, null, { path: "/d/c.png", width: 10, height: 10 }];
    const screenshotCapture = vi.fn(async () => answers.shift());
    const { o } = overlayWith({ screenshotCapture });
    await o.load();
    expect(screenshotCapture).toHaveBeenCalledTimes(3);
    expect(o.store.get().capture?.path).toBe("/d/c.png");

    const failing = overlayWith({ screenshotCapture: async () => Promise.reject(new Error("no X display")) }).o;
    await failing.load();
    expect(failing.store.get().error).toBe("no X display");
  });
});
