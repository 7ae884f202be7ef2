// File batches between two devices, each in its own namespace with its own
// browser: files sent in one call make one card on the receiver, the dialog
// pages through a long batch, deleting a file of a two-file batch leaves a
// single row, the batch star favourites all and then none, and the batch's
// send goes through the device picker to a local clone device.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig, VIEWPORT } from "../../lib/app.mjs";
import { makeFile, waitFor } from "../../lib/files.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 30_000;
// A 24 × 24 picture of one colour.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAAH0lEQVR4nGPwmvCIKohh1KBRg0YNGjVo1KBRgwbeIADtD+cuJUPNXgAAAABJRU5ErkJggg==",
  "base64",
);

describe("file batches", () => {
  const rig = deviceRig();
  let A;
  let B;
  let srcDir;

  before(async () => {
    srcDir = mkdtempSync(join(tmpdir(), "corvane-e2e-batch-"));
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS, openChats: true });
  });
  after(async () => {
    await rig.stop();
    if (srcDir) rmSync(srcDir, { recursive: true, force: true });
  });

  // A small file; pictures are real ones, so their previews show.
  function smallFile(name, size) {
    if (!name.endsWith(".png")) return makeFile(srcDir, name, size);
    const path = join(srcDir, name);
    writeFileSync(path, PNG);
    return path;
  }
  // Sends `n` small files from A to B in one call; gives the batch id.
  async function sendBatch(prefix, n, exts = ["txt"]) {
    const paths = Array.from({ length: n }, (_, i) => smallFile(`${prefix}-${String(i + 1).padStart(2, "0")}.${exts[i % exts.length]}`, 64 + i));
    const sent = await callFromPage(A.page, "send_files", { peerId: B.id, paths });
    assert.equal(sent.length, n);
    const batchId = sent[0].batchId;
    assert.ok(batchId && sent.every((m) => m.batchId === batchId));
    return batchId;
  }
  const cardOf = (side, batchId) => side.page.locator(`[data-testid="batch-card"][data-batch-id="${batchId}"]`);
  // Every file of the batch arrived on B and its card no longer shows progress.
  async function arrived(batchId, n) {
    await waitFor(
      `B has ${n} files of ${batchId}`,
      async () => {
        const page = await callFromPage(B.page, "get_batch_files_page", { batchId, offset: 0, limit: 200 });
        return page.total === n && page.files.every((f) => f.status === "done");
      },
      ARRIVAL_MS,
    );
    await cardOf(B, batchId).waitFor({ timeout: ARRIVAL_MS });
    await waitFor("no progress badges", async () => (await cardOf(B, batchId).getByTestId("tile-badge").count()) === 0, ARRIVAL_MS);
  }
  async function shoot(side, locator, file) {
    await side.page.setViewportSize({ width: 1080, height: 1000 });
    await locator.evaluate((el) => el.scrollIntoView({ block: "center" }));
    for (const scheme of ["light", "dark"]) {
      await side.page.emulateMedia({ colorScheme: scheme });
      await side.page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
      await saveScreenshot(locator, `${file}-${scheme}.png`, { animations: "disabled" });
    }
    await side.page.emulateMedia({ colorScheme: "light" });
    await side.page.setViewportSize(VIEWPORT);
  }

  let twelve;

  test("twelve files sent in one call make one batch card with 8 tiles and +1", async () => {
    twelve = await sendBatch("twelve", 12, ["pdf", "png", "docx", "xlsx", "mp3", "zip", "md", "ts", "pptx", "txt", "json", "sh"]);
    await arrived(twelve, 12);
    for (const side of [A, B]) {
      assert.equal(await side.page.getByTestId("batch-card").count(), 1, `${side.name}: one card`);
      const card = cardOf(side, twelve);
      assert.equal(await card.getAttribute("data-total"), "12");
      assert.equal(await card.getByTestId("file-tile").count(), 8);
      assert.equal(await card.getByTestId("batch-mini").count(), 3);
      assert.equal((await card.getByTestId("batch-more-extra").textContent()).trim(), "+1");
      assert.equal(await card.getByTestId("batch-more-extra").getAttribute("aria-label"), "View all 1 files");
      // No single rows for the batch's files.
      assert.equal(await side.page.getByTestId("message-row").filter({ hasText: "twelve-" }).count(), 0);
    }
    assert.equal(await cardOf(A, twelve).getByTestId("batch-recall").count(), 1);
    assert.equal(await cardOf(B, twelve).getByTestId("batch-recall").count(), 0);
    await shoot(B, cardOf(B, twelve), "batch-card");
  });

  test("a batch of 70 files: the dialog pages through them, on scroll and by the button", async () => {
    const batchId = await sendBatch("many", 70, ["png"]);
    await arrived(batchId, 70);
    // One file of the second page is gone from B's disk.
    const page = await callFromPage(B.page, "get_batch_files_page", { batchId, offset: 50, limit: 1 });
    const goneName = page.files[0].fileName;
    rmSync(page.files[0].filePath);

    const card = cardOf(B, batchId);
    assert.equal((await card.getByTestId("batch-more-extra").textContent()).trim(), "+59");
    await card.getByTestId("batch-more-extra").click();
    const dialog = B.page.getByTestId("batch-dialog");
    await dialog.waitFor();
    const files = dialog.getByTestId("batch-file");
    await waitFor("40 previews", async () => (await files.count()) === 40, 5_000);
    assert.match(await dialog.textContent(), /70 files/);
    assert.match(await dialog.getByTestId("batch-load-more").textContent(), /Show more \(30\)/);

    await dialog.getByTestId("batch-dialog-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await waitFor("next 24", async () => (await files.count()) === 64, 10_000);
    const gone = files.filter({ hasText: goneName });
    assert.equal((await gone.getByTestId("batch-file-status").textContent()).trim(), "File unavailable");
    assert.match(await dialog.textContent(), /1 unavailable/);

    // A pointer click scrolls the button into view first, and that scroll
    // alone may load the rest: the click is dispatched, so the button itself
    // is what loads it.
    await dialog.getByTestId("batch-load-more").dispatchEvent("click");
    await waitFor("all 70", async () => (await files.count()) === 70, 10_000);
    assert.equal(await dialog.getByTestId("batch-load-more").count(), 0);
    const names = await files.evaluateAll((els) => els.map((e) => e.getAttribute("data-message-id")));
    assert.equal(new Set(names).size, 70);
    await dialog.getByTestId("batch-dialog-list").evaluate((el) => (el.scrollTop = 0));
    await shoot(B, dialog, "batch-dialog");
    await B.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  test("deleting a file of a two-file batch leaves the other as a single row", async () => {
    const batchId = await sendBatch("pair", 2);
    await arrived(batchId, 2);
    const card = cardOf(B, batchId);
    assert.equal(await card.getByTestId("file-tile").count(), 2);
    assert.equal(await card.getByTestId("batch-more").count(), 0);
    await card.click({ button: "right", position: { x: 4, y: 4 } });
    await B.page.getByTestId("batch-menu-view").click();
    const dialog = B.page.getByTestId("batch-dialog");
    await dialog.getByTestId("batch-file").filter({ hasText: "pair-01" }).getByTestId("file-delete").click();
    await card.waitFor({ state: "detached", timeout: 10_000 });
    await B.page.getByTestId("message-row").filter({ hasText: "pair-02" }).waitFor();
    assert.equal(await B.page.getByTestId("message-row").filter({ hasText: "pair-01" }).count(), 0);
    if (await dialog.count()) await B.page.keyboard.press("Escape");
  });

  test("the batch star favourites every file, pressed again none", async () => {
    const card = cardOf(B, twelve);
    const star = card.getByTestId("batch-star");
    const favourites = async () =>
      (await callFromPage(B.page, "get_favorite_files")).filter((m) => m.batchId === twelve).length;
    // One file is a favourite already: the star still favourites all of them.
    await card.getByTestId("file-tile").first().click({ button: "right" });
    await B.page.getByTestId("tile-menu-favorite").click();
    await waitFor("one favourite", async () => (await favourites()) === 1, 10_000);
    assert.equal(await star.getAttribute("aria-pressed"), "false");
    await star.click();
    await waitFor("all favourites", async () => (await favourites()) === 12, 10_000);
    await waitFor("star on", async () => (await star.getAttribute("aria-pressed")) === "true", 5_000);
    await star.click();
    await waitFor("no favourites", async () => (await favourites()) === 0, 10_000);
    await waitFor("star off", async () => (await star.getAttribute("aria-pressed")) === "false", 5_000);
  });

  test("the batch's send goes through the picker to a clone device", async () => {
    await cardOf(B, twelve).getByTestId("batch-send").click();
    const picker = B.page.getByTestId("device-picker");
    await picker.waitFor();
    assert.match(await picker.textContent(), /Send to device/);
    const current = picker.locator(`[data-testid="picker-row"][data-device-id="${A.id}"]`);
    assert.match(await current.textContent(), /Current/);
    assert.equal(await picker.getByTestId("picker-send").isDisabled(), true);
    const clone = picker.getByTestId("picker-group-shadow").getByTestId("picker-row").first();
    const cloneId = await clone.getAttribute("data-device-id");
    assert.ok(cloneId.startsWith("shadow-"));
    await clone.click();
    assert.equal(await clone.getAttribute("aria-selected"), "true");
    await picker.getByTestId("picker-send").click();
    await picker.waitFor({ state: "detached" });

    const row = B.page.getByTestId(`device-row-${cloneId}`);
    if (!(await row.isVisible())) await B.page.getByTestId("group-shadow").click();
    await row.click();
    await B.page.locator(`[data-testid="chat-panel"][data-peer-id="${cloneId}"]`).waitFor();
    const card = B.page.getByTestId("batch-card");
    await card.waitFor({ timeout: 10_000 });
    assert.equal(await card.getAttribute("data-total"), "12");
    assert.equal(await card.getByTestId("file-tile").count(), 8);
  });
});
