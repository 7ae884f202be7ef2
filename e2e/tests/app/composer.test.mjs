// The composer between two devices: pasted pictures and picked files become
// pending files and go out; files dropped from other programs and
// screenshots land in the right place; rich mode embeds Markdown and
// pictures that the other side renders.

import assert from "node:assert/strict";
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig } from "../../lib/app.mjs";
import { makeFile } from "../../lib/files.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 20_000;

// The size text of the front end (formatSize).
function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  let v = bytes / 1024;
  const units = ["KB", "MB", "GB", "TB"];
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${v >= 100 ? String(Math.round(v)) : v.toFixed(1)} ${units[u]}`;
}

// Pastes into the element matched by `selector`: a PNG drawn on a canvas
// (answers its size) and/or texts by type.
async function paste(page, selector, { png = null, texts = {} } = {}) {
  return page.evaluate(
    async ([sel, png, texts]) => {
      const dt = new DataTransfer();
      let size = 0;
      if (png) {
        const c = document.createElement("canvas");
        c.width = png.w;
        c.height = png.h;
        const g = c.getContext("2d");
        for (let y = 0; y < png.h; y += 4)
          for (let x = 0; x < png.w; x += 4) {
            g.fillStyle = `rgb(${(x * 7) % 255},${(y * 5) % 255},${(x * y) % 255})`;
            g.fillRect(x, y, 4, 4);
          }
        const blob = await new Promise((r) => c.toBlob(r, "image/png"));
        size = blob.size;
        dt.items.add(new File([blob], "image.png", { type: "image/png" }));
      }
      for (const [type, value] of Object.entries(texts)) dt.setData(type, value);
      const el = document.querySelector(sel);
      el.focus();
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      return size;
    },
    [selector, png, texts],
  );
}

// A send to a device not trusted yet may ask first: send, and trust it.
async function trustWhenAsked(page) {
  const ask = page.getByTestId("send-confirm");
  try {
    await ask.waitFor({ timeout: 3000 });
  } catch {
    return;
  }
  await ask.getByTestId("send-confirm-trust").check();
  await ask.getByRole("button", { name: "Send" }).click();
  await ask.waitFor({ state: "detached" });
}

// An event the core would send, played from the page.
const emit = (page, event, payload) => callFromPage(page, "plugin:event|emit", { event, payload });

// Physical screen pixels of a point of the page.
const screenPoint = (page, x, y) =>
  page.evaluate(([x, y]) => ({ x: (x + window.screenX) * devicePixelRatio, y: (y + window.screenY) * devicePixelRatio }), [x, y]);

describe("the composer between two devices", () => {
  const rig = deviceRig();
  let A;
  let B;
  let work;
  let queue;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-composer-"));
    queue = join(work, "dialogs.txt");
    writeFileSync(queue, "");
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS, env: [{ CORVANE_DIALOG_QUEUE: queue }] });
    await A.page.getByTestId(`device-row-${B.id}`).click();
    await B.page.getByTestId(`device-row-${A.id}`).click();
    await A.page.getByTestId("composer").waitFor();
  });
  after(async () => {
    await rig.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const rows = (side) => side.page.getByTestId("message-row");
  const tiles = (side) => side.page.getByTestId("pending-tile");

  test("a pasted picture becomes a pending tile, goes out with Enter and shows on B with its size", async () => {
    await paste(A.page, '[data-testid="composer-input"]', { png: { w: 96, h: 64 } });
    await tiles(A).first().waitFor();
    assert.equal(await tiles(A).count(), 1);
    assert.match(await tiles(A).first().getAttribute("title"), /^paste-.*\.png$/);
    // The tile shows the picture itself.
    await A.page.waitForFunction(() => document.querySelector(".pending-thumb")?.naturalWidth === 96);
    assert.equal(await A.page.getByTestId("composer-send").getAttribute("aria-label"), "Send 1 files");

    await A.page.getByTestId("composer-input").press("Enter");
    await A.page.getByTestId("pending-strip").waitFor({ state: "detached" });
    await trustWhenAsked(A.page);
    const row = rows(B).filter({ has: B.page.getByTestId("image-size") });
    await row.first().waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await row.first().getAttribute("data-direction"), "in");
    assert.equal(await row.first().getByTestId("image-size").textContent(), "96 × 64");
  });

  test("a file picked with the send-files button is pending, removable, and sent", async () => {
    const report = makeFile(work, "report.pdf", 5000);
    const other = makeFile(work, "other.txt", 10);
    appendFileSync(queue, `${JSON.stringify([report, other])}\n`);
    await A.page.getByTestId("composer-send-files").click();
    await tiles(A).nth(1).waitFor();
    assert.deepEqual(await tiles(A).evaluateAll((els) => els.map((e) => e.getAttribute("title"))), ["report.pdf", "other.txt"]);
    assert.ok((await tiles(A).first().textContent()).includes(sizeText(5000)));
    // Picking the same file again keeps one tile.
    appendFileSync(queue, `${JSON.stringify([report])}\n`);
    await A.page.getByTestId("composer-send-files").click();
    await A.page.waitForTimeout(400);
    assert.equal(await tiles(A).count(), 2);

    await tiles(A).nth(1).getByTestId("pending-remove").click();
    assert.equal(await tiles(A).count(), 1);
    await A.page.getByTestId("composer-input").fill("the report");
    assert.equal(await A.page.getByTestId("composer-send").getAttribute("aria-label"), "Send");

    for (const scheme of ["light", "dark"]) {
      await A.page.emulateMedia({ colorScheme: scheme });
      await A.page.waitForTimeout(150);
      await saveScreenshot(A.page, `composer-pending-en-US-${scheme}.png`);
    }
    await A.page.emulateMedia({ colorScheme: "light" });

    await A.page.getByTestId("composer-send").click();
    await rows(B).filter({ hasText: "report.pdf" }).first().waitFor({ timeout: ARRIVAL_MS });
    await rows(B).filter({ hasText: "the report" }).first().waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await A.page.getByTestId("composer-input").inputValue(), "");
    assert.equal(await rows(B).filter({ hasText: "other.txt" }).count(), 0);
  });

  test("a favourite file is found in the popover and sent again", async () => {
    const mine = rows(A).filter({ hasText: "report.pdf" }).first();
    await mine.getByTestId("file-action-favorite").click();
    await mine.getByTestId("file-action-unfavorite").waitFor();
    await A.page.getByTestId("composer-favorite-files").click();
    const pop = A.page.getByTestId("favorites-popover");
    await pop.waitFor();
    await pop.getByTestId("favorites-search").fill("  PDF ");
    assert.equal(await pop.getByTestId("favorites-item").count(), 1);
    assert.equal(await pop.getByTestId("favorites-send").isDisabled(), true);
    await pop.getByTestId("favorites-search").fill("nothing like it");
    await pop.getByText("No favorite files").waitFor();
    await pop.getByTestId("favorites-search").fill("");
    await pop.getByTestId("favorites-item").first().click();
    const before = await rows(B).filter({ hasText: "report.pdf" }).count();
    await pop.getByTestId("favorites-send").click();
    await pop.waitFor({ state: "detached" });
    await B.page.waitForFunction(
      (n) => [...document.querySelectorAll('[data-testid="message-row"]')].filter((r) => r.textContent.includes("report.pdf")).length > n,
      before,
      { timeout: ARRIVAL_MS },
    );
    // Escape closes it again.
    await A.page.getByTestId("composer-favorite-files").click();
    await pop.waitFor();
    await A.page.keyboard.press("Escape");
    await pop.waitFor({ state: "detached" });
  });

  test("files dropped from other programs: on the composer they are pending, on the messages they go at once", async () => {
    const dropped = makeFile(work, "dropped.bin", 2048);
    const direct = makeFile(work, "direct.bin", 3000);
    // Over the sidebar the group under the pointer opens; the one open
    // before comes back when the drag leaves.
    const expanded = (g) => A.page.getByTestId(`group-${g}`).getAttribute("aria-expanded");
    const openBefore = (await expanded("stranger")) === "true" ? "stranger" : "trusted";
    const other = openBefore === "stranger" ? "trusted" : "stranger";
    const head = await A.page.getByTestId(`group-${other}`).boundingBox();
    await emit(A.page, "lan-event", { event: "external-drag", payload: "enter" });
    await emit(A.page, "lan-event", { event: "external-drag-over", payload: await screenPoint(A.page, head.x + 20, head.y + head.height / 2) });
    await A.page.waitForFunction((g) => document.querySelector(`[data-testid="group-${g}"]`)?.getAttribute("aria-expanded") === "true", other);
    await emit(A.page, "lan-event", { event: "external-drag", payload: "leave" });
    await A.page.waitForFunction((g) => document.querySelector(`[data-testid="group-${g}"]`)?.getAttribute("aria-expanded") === "true", openBefore);
    assert.equal(await expanded(other), "false");

    const box = await A.page.getByTestId("composer").boundingBox();
    const onComposer = await screenPoint(A.page, box.x + 40, box.y + box.height - 30);
    await emit(A.page, "lan-event", { event: "external-drag-over", payload: onComposer });
    await A.page.getByTestId("composer-drop").waitFor();
    assert.equal(await A.page.getByTestId("composer-drop").textContent(), "Release to drop");
    await emit(A.page, "lan-event", { event: "external-drop", payload: { paths: [`file://${dropped}`], ...onComposer } });
    await A.page.getByTestId("composer-drop").waitFor({ state: "detached" });
    await A.page.locator('[data-testid="pending-tile"][title="dropped.bin"]').waitFor();
    await A.page.getByText("Added 1 files").waitFor();

    const stream = await A.page.getByTestId("chat-stream").boundingBox();
    const onMessages = await screenPoint(A.page, stream.x + stream.width / 2, stream.y + 40);
    await emit(A.page, "lan-event", { event: "external-drag-over", payload: onMessages });
    await emit(A.page, "lan-event", { event: "external-drop", payload: { paths: [direct], ...onMessages } });
    await rows(B).filter({ hasText: "direct.bin" }).first().waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await tiles(A).count(), 1);

    // A screenshot arrives as a pending file of the open conversation.
    const shot = makeFile(work, "shot.png", 100);
    await emit(A.page, "screenshot-captured", { path: shot });
    await A.page.locator('[data-testid="pending-tile"][title="shot.png"]').waitFor();
    await A.page.getByTestId("composer-input").press("Enter");
    // The two go out as one batch.
    await B.page.getByTestId("chat-stream").filter({ hasText: "dropped.bin" }).waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await tiles(A).count(), 0);
  });

  test("rich mode: pasted Markdown renders, a pasted picture is embedded, and B renders the rich message", async () => {
    await A.page.getByTestId("composer-input").fill("typed plain");
    await A.page.getByTestId("composer-mode").click();
    const rich = A.page.getByTestId("composer-rich");
    await rich.waitFor();
    assert.equal(await rich.innerHTML(), "");
    // Line breaks alone do not count: deleting back empties the input.
    await rich.click();
    await A.page.keyboard.type("a");
    await A.page.keyboard.press("Shift+Enter");
    await A.page.keyboard.press("Shift+Enter");
    for (let i = 0; i < 3; i++) await A.page.keyboard.press("Backspace");
    assert.equal(await rich.innerHTML(), "");
    assert.equal(await A.page.getByTestId("composer-send").isDisabled(), true);

    await paste(A.page, '[data-testid="composer-rich"]', { texts: { "text/plain": "# Plan\n\nsome **bold** words" } });
    assert.equal(await rich.locator("h1").textContent(), "Plan");
    assert.equal(await rich.locator("strong").textContent(), "bold");
    // While the picture is still being read, Enter sends nothing.
    await A.page.evaluate(() => {
      const read = FileReader.prototype.readAsDataURL;
      FileReader.prototype.readAsDataURL = function (blob) {
        setTimeout(() => read.call(this, blob), 1500);
      };
      window.__restoreReader = () => (FileReader.prototype.readAsDataURL = read);
    });
    await paste(A.page, '[data-testid="composer-rich"]', { png: { w: 40, h: 30 } });
    await rich.press("Enter");
    await A.page.getByText("Preparing image").waitFor();
    assert.equal(await rich.locator("h1").count(), 1);
    await A.page.evaluate(() => window.__restoreReader());
    await rich.locator(".composer-image-item img.composer-image").waitFor();
    assert.match(await rich.locator("img.composer-image").getAttribute("src"), /^data:image\/png;base64,/);
    assert.equal(await A.page.getByTestId("pending-tile").count(), 0);
    // Plain mode keeps nothing of what was typed before; rich content survives a round trip.
    await A.page.getByTestId("composer-mode").click();
    assert.equal(await A.page.getByTestId("composer-input").inputValue(), "");
    await A.page.getByTestId("composer-mode").click();
    await rich.locator("h1").waitFor();

    await saveScreenshot(A.page, "composer-rich-en-US-light.png");
    await rich.press("Enter");
    const row = rows(B).filter({ has: B.page.locator("h1", { hasText: "Plan" }) });
    await row.first().waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await row.first().locator("strong").textContent(), "bold");
    assert.match(await row.first().locator("img").first().getAttribute("src"), /^data:image\/png;base64,/);
    assert.equal(await row.first().locator(".composer-image-remove, [contenteditable]").count(), 0);
    assert.equal(await rich.innerHTML(), "");
    await B.page.waitForTimeout(600);
    await saveScreenshot(B.page, "composer-rich-received-en-US-light.png");
  });
});
