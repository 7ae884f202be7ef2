#!/usr/bin/env node
// From the screenshot hotkey to the overlay painted, against ImageMagick's
// `import -window root` writing a PNG of the same screen.
//
//   sudo scripts/bench screenshot        (or: sudo node bench/screenshot/run.mjs)
//
// Needs root (a network namespace), Xvfb, xdotool, ImageMagick and the e2e
// modules (scripts/setup installs them all). Builds build/release/corvane
// with `scripts/build release` when it is missing. Not part of CI.
//
// For a 1920 × 1080 and a 3840 × 2160 Xvfb screen with a busy pattern drawn
// on it, one release instance in a namespace of its own with the overlay
// page open in headless Chromium beside it. Each run presses the hotkey with
// xdotool; the time counts from just before xdotool is started (node's
// Date.now()) to the page's Date.now() once the new capture's <img> has
// decoded and a frame has been drawn after it (one wall clock: the page runs
// on the same machine). It includes xdotool's own start. Then
// `import -window root out.png` of the same screen is timed. Medians of
// CORVANE_BENCH_REPS runs (default 5) and the ratio are printed.
//
// Environment: CORVANE_BIN (default build/release/corvane),
// CORVANE_BENCH_REPS (default 5). Everything it starts is ended when it ends,
// also after a failure.

import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { callFromPage, openMainPage, completeSetup, receiveFolder } from "../../e2e/lib/app.mjs";
import { createNetwork, startInstance } from "../../e2e/lib/instance.mjs";
import { fillRoot, startXvfb } from "../../e2e/lib/xvfb.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const bin = resolve(repo, process.env.CORVANE_BIN ?? "build/release/corvane");
const reps = Math.max(1, Number(process.env.CORVANE_BENCH_REPS ?? 5));
const SCREENS = [
  { width: 1920, height: 1080 },
  { width: 3840, height: 2160 },
];
const HOTKEY = { app: "F9", xdotool: "F9" };
const PAINT_MS = 30_000;

// A screen that does not compress to nothing: bands of colour under a grid
// of blocks.
function pattern({ width, height }) {
  const rects = [];
  for (let y = 0, i = 0; y < height; y += 4, i++) rects.push([(i * 2654435761) % 0x1000000, 0, y, width, 4]);
  for (let bx = 0; bx < width; bx += 48)
    for (let by = 0; by < height; by += 48) rects.push([((bx * 131 + by * 977) * 40503) % 0x1000000, bx + 6, by + 6, 30, 30]);
  return rects;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const msText = (v) => `${v.toFixed(1)} ms`;

let cleanups = [];
async function cleanUp() {
  for (const fn of cleanups.reverse()) await Promise.resolve().then(fn).catch(() => {});
  cleanups = [];
}
process.on("SIGINT", () => cleanUp().then(() => process.exit(130)));

function ensureBinary() {
  if (existsSync(bin)) return;
  if (process.env.CORVANE_BIN) throw new Error(`${bin} is missing`);
  const r = spawnSync(join(repo, "scripts", "build"), ["release"], { stdio: "inherit" });
  if (r.status !== 0 || !existsSync(bin)) throw new Error("scripts/build release failed");
}

// window.__painted: the page's Date.now() once a capture other than the
// one shown now has decoded and a frame after it has been drawn. Cancelling
// hides the overlay and keeps its picture, so a new capture is a new src (the
// file names differ by the second: runs are spaced further apart).
const armPaint = (page) =>
  page.evaluate(() => {
    const shown = document.querySelector('[data-testid="shot-image"]')?.src ?? "";
    window.__painted = new Promise((resolvePaint) => {
      const look = () => {
        const img = document.querySelector('[data-testid="shot-image"]');
        if (!img || !img.src || img.src === shown) return;
        observer.disconnect();
        img
          .decode()
          .catch(() => {})
          .then(() => requestAnimationFrame(() => resolvePaint(Date.now())));
      };
      const observer = new MutationObserver(look);
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
    });
  });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SPACING_MS = 1100;

async function benchScreen(net, screen) {
  const x = await startXvfb(screen);
  cleanups.push(() => x.child.kill());
  await fillRoot(x.display, pattern(screen));

  const inst = await startInstance({ bin, network: net, env: { DISPLAY: x.display } });
  cleanups.push(() => inst.stop());
  const main = await openMainPage(inst);
  await completeSetup(main.page, { nickname: "Bench", folder: receiveFolder() });
  await callFromPage(main.page, "set_screenshot_hotkey", { hotkey: HOTKEY.app });

  // One capture first, so the overlay page can be opened and is warm.
  await callFromPage(main.page, "start_screenshot");
  const context = await main.browser.newContext({ viewport: { width: screen.width, height: screen.height } });
  const overlay = await context.newPage();
  await overlay.goto(`${inst.url}&window=screenshot`);
  await overlay.getByTestId("shot-image").waitFor();

  const work = mkdtempSync(join(tmpdir(), "corvane-bench-shot-"));
  cleanups.push(() => rmSync(work, { recursive: true, force: true }));
  const hotkey = [];
  const reference = [];
  for (let i = 0; i < reps; i++) {
    await callFromPage(main.page, "cancel_screenshot");
    await sleep(SPACING_MS);
    await armPaint(overlay);
    const pressed = Date.now();
    net.run(1, "env", [`DISPLAY=${x.display}`, "xdotool", "key", HOTKEY.xdotool]);
    const painted = await overlay.evaluate(
      (ms) => Promise.race([window.__painted, new Promise((_, no) => setTimeout(() => no(new Error("no paint")), ms))]),
      PAINT_MS,
    );
    hotkey.push(painted - pressed);

    const out = join(work, `import-${i}.png`);
    const started = performance.now();
    const r = spawnSync("import", ["-window", "root", out], { env: { ...process.env, DISPLAY: x.display }, stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
    if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
    reference.push(performance.now() - started);
  }
  await callFromPage(main.page, "cancel_screenshot");
  await context.close();
  await cleanUp();
  return { hotkey: median(hotkey), reference: median(reference) };
}

async function main() {
  if (!spawnSync("import", ["-version"]).stdout) throw new Error("ImageMagick's import is missing (scripts/setup)");
  ensureBinary();
  console.log(`screenshot: hotkey to overlay painted vs import -window root (median of ${reps})`);
  for (const screen of SCREENS) {
    const net = createNetwork(1);
    try {
      const r = await benchScreen(net, screen);
      console.log(
        `  ${screen.width} × ${screen.height}: hotkey → painted ${msText(r.hotkey)}, import ${msText(r.reference)}, ratio ${(r.hotkey / r.reference).toFixed(2)}`,
      );
    } finally {
      await cleanUp();
      net.down();
    }
  }
}

main().then(
  () => process.exit(0),
  async (err) => {
    console.error(err);
    await cleanUp();
    process.exit(1);
  },
);
