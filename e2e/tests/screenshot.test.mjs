// Screenshots on an X server of the test's own: the capture has the screen's
// size and pixels, the overlay page selects at the screen's scale and Enter
// hands the picture to the open composer, the hotkey pressed with xdotool
// starts a capture unless a shortcut is being recorded, a combination held by
// another client is refused, and a favourite becomes a note with the JPEG.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { callFromPage, callResult, deviceRig, recordEvents } from "../lib/app.mjs";
import { saveScreenshot } from "../lib/instance.mjs";
import { fillRoot, startXvfb } from "../lib/xvfb.mjs";

const SCREEN = { width: 1200, height: 900 };
// The page is 1.5 times smaller than the screen, as on a scaled display.
const VIEW = { width: 800, height: 600 };
// The known picture: the screen in one colour with a block of another.
const BACKGROUND = 0x336699;
const BLOCK = { x: 300, y: 200, width: 400, height: 300, rgb: 0xcc3311 };
const rgbOf = (v) => [(v >> 16) & 255, (v >> 8) & 255, v & 255];

async function until(fn, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("screenshots", () => {
  const rig = deviceRig();
  let x;
  let ann;
  let bob;
  const inNamespace = (host, cmd, ...args) => rig.net.run(host, "env", [`DISPLAY=${x.display}`, cmd, ...args]);

  before(async () => {
    x = await startXvfb(SCREEN);
    await fillRoot(x.display, [
      [BACKGROUND, 0, 0, SCREEN.width, SCREEN.height],
      [BLOCK.rgb, BLOCK.x, BLOCK.y, BLOCK.width, BLOCK.height],
    ]);
    // Ann starts first and so holds F3 on this X server.
    [ann, bob] = await rig.start(["Ann", "Bob"], { env: [{ DISPLAY: x.display }, { DISPLAY: x.display }], openChats: true });
  });
  after(async () => {
    await rig.stop();
    x?.child.kill();
  });

  test("the overlay selects at the screen's scale and Enter puts the capture in the composer", async () => {
    const shot = await callFromPage(ann.page, "start_screenshot");
    assert.equal(shot.width, SCREEN.width);
    assert.equal(shot.height, SCREEN.height);

    for (const colorScheme of ["light", "dark"]) {
      const context = await ann.browser.newContext({ viewport: VIEW, colorScheme });
      const page = await context.newPage();
      await page.goto(`${ann.inst.url}&window=screenshot`);
      const img = page.getByTestId("shot-image");
      await img.waitFor();
      await until(() => img.evaluate((el) => el.complete && el.naturalWidth > 0), "the capture to load");
      const pixels = await img.evaluate((el) => {
        const c = document.createElement("canvas");
        c.width = el.naturalWidth;
        c.height = el.naturalHeight;
        const g = c.getContext("2d");
        g.drawImage(el, 0, 0);
        const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
        return { w: el.naturalWidth, h: el.naturalHeight, corner: px(0, 0), inBlock: px(300, 200), blockEnd: px(699, 499), past: px(700, 500), last: px(1199, 899) };
      });
      const [bg, block] = [rgbOf(BACKGROUND), rgbOf(BLOCK.rgb)];
      assert.deepEqual(pixels, { w: 1200, h: 900, corner: bg, inBlock: block, blockEnd: block, past: bg, last: bg });

      await page.mouse.move(100, 120);
      await page.mouse.down();
      await page.mouse.move(150, 170, { steps: 3 });
      await page.mouse.move(200, 220, { steps: 3 });
      await page.mouse.up();
      assert.equal(await page.getByTestId("shot-size").textContent(), "150 × 150");
      await page.getByTestId("shot-bar").waitFor();
      await saveScreenshot(page, `screenshot-overlay-${colorScheme}.png`);

      if (colorScheme === "dark") {
        await page.keyboard.press("Enter");
        const tile = ann.page.getByTestId("pending-tile");
        await tile.waitFor({ timeout: 15_000 });
        const path = await tile.getAttribute("data-path");
        assert.match(path, /screenshot-\d{8}-\d{6}\.png$/);
        assert.equal((await callFromPage(ann.page, "screenshot_capture")) ?? null, null);
      }
      await context.close();
    }
  });

  test("the hotkey starts a capture, does nothing while recording, and a held combination is refused", async () => {
    await recordEvents(ann.page, ["screenshot-refresh"], { window: "screenshot" });
    const refreshes = () => ann.page.evaluate(() => window.__events.length);
    inNamespace(1, "xdotool", "key", "F3");
    await until(async () => (await refreshes()) === 1, "the hotkey's capture");

    await callFromPage(ann.page, "set_screenshot_hotkey_recording", { recording: true });
    inNamespace(1, "xdotool", "key", "F3");
    await callFromPage(ann.page, "set_screenshot_hotkey_recording", { recording: false });
    inNamespace(1, "xdotool", "key", "F3");
    await until(async () => (await refreshes()) >= 2, "the capture after recording");
    assert.equal(await refreshes(), 2, "the press while recording started nothing");
    await callFromPage(ann.page, "cancel_screenshot");

    // Ann holds F3: Bob cannot have it, and keeps his saved choice.
    await callFromPage(bob.page, "i18n_set_lang", { lang: "en" });
    const taken = await callResult(bob.page, "set_screenshot_hotkey", { hotkey: "F3" });
    assert.deepEqual(taken, { ok: false, error: "Shortcut is taken or unavailable" });
    const refused = await callResult(bob.page, "set_screenshot_hotkey", { hotkey: "Ctrl+Alt+Shift+S" });
    assert.deepEqual(refused, { ok: false, error: "Up to 3 keys" });
    assert.equal(await callResult(bob.page, "set_screenshot_hotkey", { hotkey: "Ctrl+Shift+F9" }).then((r) => r.ok), true);
    assert.equal((await callFromPage(bob.page, "get_config")).screenshotHotkey, "Ctrl+Shift+F9");
  });

  test("a favourite becomes a note whose content holds the JPEG", async () => {
    await callFromPage(bob.page, "start_screenshot");
    const note = await callFromPage(bob.page, "favorite_screenshot", { rect: { x: 10, y: 20, width: 300, height: 200 }, title: "Screenshot" });
    const m = /src="data:image\/jpeg;base64,([^"]+)"/.exec(note.content);
    assert.ok(m, note.content);
    const jpeg = Buffer.from(m[1], "base64");
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    const notes = await callFromPage(bob.page, "get_notes");
    assert.ok(notes.some((n) => n.id === note.id && n.source === "screenshot"));
    assert.notEqual(await callFromPage(bob.page, "screenshot_capture"), null, "the overlay keeps its capture");
    await callFromPage(bob.page, "cancel_screenshot");
  });
});
