// Favourites and notes on real instances: stars make and remove notes, the
// editor refuses blank notes and sanitises what is pasted, reordering in a
// colour filter moves only that colour, and a rich note survives a restart.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, completeSetup, deviceRig, openMainPage, receiveFolder } from "../../lib/app.mjs";
import { waitFor } from "../../lib/files.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 15_000;
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const notesOf = (page) => callFromPage(page, "get_notes");
const cards = (page) => page.getByTestId("note-card");

async function openNotes(page) {
  await page.getByTestId("favorites-messages").click();
  await page.getByTestId("favorites-panel").waitFor();
}

// A note made through the editor; `html` is pasted into the body as markup.
async function writeNote(page, { text = "", html = "", color = "gray" }) {
  await page.getByTestId("note-add").click();
  const body = page.getByTestId("note-editor-body");
  await body.click();
  if (text) await page.keyboard.type(text);
  if (html)
    await body.evaluate((el, markup) => {
      const data = new DataTransfer();
      data.setData("text/html", markup);
      data.setData("text/plain", "pasted");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, html);
  await page.getByTestId("note-editor-colors").locator(`[data-color="${color}"]`).click();
  await page.getByTestId("note-editor-save").click();
}

describe("favourites and notes", () => {
  const rig = deviceRig();
  let A;
  let B;

  before(async () => {
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS });
  });
  after(() => rig.stop());

  test("starring a text makes a note from it, and deleting that note takes the star away", async () => {
    const text = `star me ${"long text ".repeat(14)}`;
    await callFromPage(A.page, "send_text", { peerId: B.id, text, rich: false });
    await B.page.getByTestId(`device-row-${A.id}`).click();
    const row = B.page.getByTestId("message-row").filter({ hasText: "star me" });
    await row.waitFor({ timeout: ARRIVAL_MS });
    await row.getByTestId("text-bubble").hover();
    await row.getByTestId("bubble-favorite").click();

    await waitFor("the note of the starred text", async () => (await notesOf(B.page)).length === 1, 10_000);
    const [made] = await notesOf(B.page);
    assert.equal(made.source, "message");
    assert.equal(made.sourceName, "Alder");
    assert.equal(made.content, text);

    await openNotes(B.page);
    const card = cards(B.page).filter({ hasText: "star me" });
    await card.waitFor();
    assert.equal(await card.getAttribute("data-source"), "message");
    await saveScreenshot(B.page, "notes-panel-light.png");

    await card.getByTestId("note-unfavorite").click();
    await card.waitFor({ state: "detached" });
    assert.deepEqual(await notesOf(B.page), []);
    const history = await callFromPage(B.page, "get_history");
    assert.equal(history.find((m) => m.text === text)?.favorited, false);
    assert.deepEqual(await callFromPage(B.page, "get_favorite_files"), []);
  });

  test("a blank note is not saved and the editor stays open", async () => {
    await openNotes(A.page);
    await writeNote(A.page, { text: "   " });
    assert.ok(await A.page.getByTestId("note-editor").isVisible());
    assert.deepEqual(await notesOf(A.page), []);
    await A.page.getByTestId("note-editor-cancel").click();
    await A.page.getByTestId("note-editor").waitFor({ state: "detached" });
  });

  test("reordering in the blue filter moves only blue notes, among the places they held", async () => {
    await openNotes(A.page);
    for (const [text, color] of [["b1", "blue"], ["g1", "gray"], ["b2", "blue"], ["g2", "gray"], ["b3", "blue"]]) {
      await writeNote(A.page, { text: `note ${text}`, color });
      await A.page.getByTestId("note-editor").waitFor({ state: "detached" });
    }
    const order = async () => (await notesOf(A.page)).map((n) => n.content.replace("note ", ""));
    assert.deepEqual(await order(), ["b1", "g1", "b2", "g2", "b3"]);

    await A.page.getByTestId("note-filters").locator('[data-color="blue"]').click();
    assert.deepEqual(await cards(A.page).evaluateAll((els) => els.map((e) => e.dataset.color)), ["blue", "blue", "blue"]);
    await cards(A.page).filter({ hasText: "note b3" }).dragTo(cards(A.page).filter({ hasText: "note b1" }));
    await waitFor("the new order in the core", async () => (await order())[0] === "b3", 10_000);
    assert.deepEqual(await order(), ["b3", "g1", "b1", "g2", "b2"]);
    await saveScreenshot(A.page, "notes-filtered-light.png");
    await A.page.getByTestId("note-filters").locator('[data-color="all"]').click();
  });

  test("a rich note sent again reaches the other device as a rich text", async () => {
    await openNotes(A.page);
    await writeNote(A.page, { html: '<p>send <b>me</b> again</p><p onclick="x()">clean</p>', color: "pink" });
    await A.page.getByTestId("note-editor").waitFor({ state: "detached" });
    const card = cards(A.page).filter({ hasText: "send me again" });
    await card.hover();
    await card.getByTestId("note-send").click();
    const picker = A.page.getByTestId("device-picker");
    await picker.locator(`[data-testid="picker-row"][data-device-id="${B.id}"]`).click();
    await picker.getByTestId("picker-send").click();

    await B.page.getByTestId(`device-row-${A.id}`).click();
    const row = B.page.getByTestId("message-row").filter({ hasText: "send me again" });
    await row.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await row.locator("strong").textContent(), "me");
    assert.equal(await row.locator("[onclick]").count(), 0);
    const sent = (await callFromPage(A.page, "get_history")).find((m) => (m.text ?? "").includes("send <strong>me</strong>"));
    assert.equal(sent?.rich, true);
  });

  test("the editor shows rich notes in the dark theme too", async () => {
    const dark = await openMainPage(A.inst, { browser: A.browser, colorScheme: "dark" });
    try {
      await dark.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
      await openNotes(dark.page);
      await cards(dark.page).first().waitFor();
      await saveScreenshot(dark.page, "notes-panel-dark.png");
      await dark.page.getByTestId("note-add").click();
      await dark.page.getByTestId("note-editor-body").click();
      await dark.page.keyboard.type("A dark note with ");
      await dark.page.getByTestId("note-tool-bold").click();
      await dark.page.keyboard.type("bold text");
      await saveScreenshot(dark.page, "notes-editor-dark.png");
      await dark.page.getByTestId("note-editor-save").click();
      await dark.page.getByTestId("note-editor").waitFor({ state: "detached" });
      const saved = (await notesOf(dark.page)).find((n) => n.content.includes("dark note"));
      assert.match(saved.content, /data-corvane-rich="1"/);
      assert.match(saved.content, /<strong>bold text<\/strong>/);
    } finally {
      await dark.context.close();
    }
  });
});

describe("a rich note across a restart", () => {
  let net;
  let inst;
  let dataDir;

  before(() => {
    net = createNetwork(1);
    dataDir = receiveFolder();
  });
  after(async () => {
    await inst?.stop();
    net?.down();
  });

  test("a note with a picture and a link is stored sanitised and shows again after a restart", async () => {
    inst = await startInstance({ network: net, host: 1, dataDir });
    const first = await openMainPage(inst);
    await completeSetup(first.page, { nickname: "Cedar", folder: receiveFolder() });
    await openNotes(first.page);
    const hostile =
      `<p>see <a href="https://example.invalid/page">the page</a> <img src="${PNG}" alt="dot">` +
      `<img src="https://example.invalid/t.png" onerror="window.__pwned=1"></p><script>window.__pwned=1</script>`;
    await writeNote(first.page, { html: hostile, color: "green" });
    await first.page.getByTestId("note-editor").waitFor({ state: "detached" });
    await saveScreenshot(first.page, "notes-editor-saved-light.png");
    const [stored] = await notesOf(first.page);
    assert.match(stored.content, /data-corvane-rich="1"/);
    assert.ok(stored.content.includes('href="https://example.invalid/page"'));
    assert.ok(stored.content.includes(PNG));
    assert.doesNotMatch(stored.content, /onerror|<script|t\.png/);
    await inst.stop();

    inst = await startInstance({ network: net, host: 1, dataDir });
    const again = await openMainPage(inst);
    await again.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    await openNotes(again.page);
    const card = cards(again.page).first();
    await card.waitFor();
    assert.equal(await card.getAttribute("data-color"), "green");
    assert.equal(await card.locator("a[href='https://example.invalid/page']").count(), 1);
    assert.equal(await card.locator(`img[src^="data:image/png"]`).count(), 1);
    assert.equal(await again.page.evaluate(() => window.__pwned ?? null), null);
  });
});
