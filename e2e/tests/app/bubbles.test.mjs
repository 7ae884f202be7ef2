// Two devices, each in its own namespace with its own browser: what A sends
// shows on B in the bubble or card its kind asks for, and peer markup stays
// harmless there: no script runs, no dialog opens, no remote picture is
// fetched (a server in B's namespace stands in for the remote host and must
// see no request), no script link survives.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, completeSetup, openMainPage, receiveFolder } from "../../lib/app.mjs";
import { sleep, waitFor } from "../../lib/files.mjs";
import { pngFile, startHitServer } from "./bubbles.fixtures.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 15_000;

describe("message bubbles between two devices", () => {
  let net;
  const insts = [];
  let A;
  let B;
  let remote;
  const work = mkdtempSync(join(tmpdir(), "corvane-e2e-bubbles-"));

  before(async () => {
    net = createNetwork(2);
    for (const host of [1, 2]) insts.push(await startInstance({ network: net, host }));
    const names = ["Alder", "Birch"];
    [A, B] = await Promise.all(
      insts.map(async (inst, i) => {
        const side = await openMainPage(inst);
        const dialogs = [];
        side.page.on("dialog", (d) => {
          dialogs.push(d.message());
          void d.dismiss().catch(() => {});
        });
        await completeSetup(side.page, { nickname: names[i], folder: receiveFolder() });
        const config = await callFromPage(side.page, "get_config");
        return { ...side, inst, dialogs, name: names[i], id: config.selfId };
      }),
    );
    remote = await startHitServer(net, 2);
    for (const [side, other] of [[A, B], [B, A]])
      await side.page.getByTestId(`device-row-${other.id}`).waitFor({ timeout: DISCOVERY_MS });
    await A.page.getByTestId(`device-row-${B.id}`).click();
    await B.page.getByTestId(`device-row-${A.id}`).click();
    await B.page.getByTestId("chat-panel").waitFor();
    await B.page.evaluate(() => {
      window.__pwned = undefined;
      window.alert = window.confirm = window.prompt = () => (window.__pwned = "dialog");
    });
  });
  after(async () => {
    await remote?.stop();
    for (const inst of insts) await inst.stop();
    net?.down();
    rmSync(work, { recursive: true, force: true });
  });

  const rowOn = (side, text) => side.page.getByTestId("message-row").filter({ hasText: text });
  const sendText = (text, rich = false) => callFromPage(A.page, "send_text", { peerId: B.id, text, rich });
  const sendFile = (path) => callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });

  test("plain, Markdown and rich texts render in their forms", async () => {
    await sendText("plain words (see https://example.invalid/doc).");
    await sendText("**bold** words\n- [ ] open task");
    await sendText('<div data-corvane-rich="1"><h2>Rich title</h2><p>rich <em>body</em></p></div>', true);

    const plain = rowOn(B, "plain words");
    await plain.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await plain.getByTestId("text-bubble").getAttribute("data-form"), "plain");
    assert.equal(await plain.locator("a").getAttribute("href"), "https://example.invalid/doc");
    assert.equal(await plain.locator("a").textContent(), "https://example.invalid/doc");

    const md = rowOn(B, "bold");
    await md.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await md.getByTestId("text-bubble").getAttribute("data-form"), "markdown");
    assert.equal(await md.locator("strong").textContent(), "bold");

    const rich = rowOn(B, "Rich title");
    await rich.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await rich.locator("h2").textContent(), "Rich title");
    assert.equal(await rich.locator("em").textContent(), "body");
    // A short text carries neither counter nor action bar.
    assert.equal(await rich.getByTestId("bubble-count").count(), 0);
    assert.equal(await plain.getByTestId("bubble-footer").count(), 0);

    // The rich card opens the note preview.
    await rich.locator("p").click();
    const dialog = B.page.getByTestId("note-preview");
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("note-preview-body").locator("h2").textContent(), "Rich title");
    await B.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    // The dialog's own clicks stay its own: a right click in it opens no
    // menu of the row behind it.
    await rich.locator("p").click();
    await dialog.waitFor();
    await dialog.getByTestId("note-preview-body").click({ button: "right" });
    await sleep(300);
    assert.equal(await B.page.getByTestId("menu-copy").count(), 0);
    await B.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  test("a hostile rich text runs nothing, opens nothing and fetches nothing", async () => {
    const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>').toString("base64");
    const hostile =
      '<div data-corvane-rich="1"><h3>Hostile note</h3>' +
      `<p onclick="window.__pwned='click'">click here</p>` +
      `<img src="x" onerror="window.__pwned='onerror';alert(3)">` +
      `<img src="${remote.url}/remote.png" alt="remote">` +
      `<img src="data:image/svg+xml;base64,${svg}" alt="svg">` +
      `<a href="javascript:window.__pwned='link';alert(4)">script link</a> ` +
      `<a href="${remote.url}/page">plain link</a>` +
      `<script>window.__pwned='script';alert(5)</script></div>`;
    await sendText(hostile, true);
    const row = rowOn(B, "Hostile note");
    await row.waitFor({ timeout: ARRIVAL_MS });
    const dangerous = ".bubble-markup :is(script, [onclick], [onerror], [onload], img[src], a[href^='javascript' i], svg)";
    assert.equal(await row.locator(dangerous).count(), 0);
    assert.equal(await row.locator("a[href]").count(), 1);
    assert.equal(await row.locator("a[href]").getAttribute("href"), `${remote.url}/page`);
    assert.equal(await row.locator("img").count(), 3);

    await row.locator("p").click();
    const dialog = B.page.getByTestId("note-preview");
    await dialog.waitFor();
    assert.equal(await dialog.locator(dangerous).count(), 0);
    await dialog.getByText("script link").click();
    await dialog.locator(".dialog-close").click();
    await dialog.waitFor({ state: "detached" });

    await sleep(500);
    assert.equal(await B.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(B.dialogs, []);
    assert.deepEqual(remote.hits(), []);
    assert.equal(await B.page.evaluate(() => document.querySelectorAll("a[href^='javascript' i]").length), 0);
  });

  test("long texts: counter, action bar, clamp and its toggle", async () => {
    const t150 = `mid ${"m".repeat(146)}`;
    const t250 = `long ${"x".repeat(245)}`;
    const tall = `tall\n${Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n")}`;
    await sendText(t150);
    await sendText(t250);
    await sendText(tall);

    const mid = rowOn(B, "mid m");
    await mid.waitFor({ timeout: ARRIVAL_MS });
    await mid.getByTestId("text-bubble").hover();
    assert.ok(await mid.getByTestId("bubble-actions").isVisible());
    assert.equal(await mid.getByTestId("bubble-count").count(), 0);

    const long = rowOn(B, "long x");
    await long.waitFor({ timeout: ARRIVAL_MS });
    await long.getByTestId("text-bubble").hover();
    assert.equal(await long.getByTestId("bubble-count").textContent(), "250 characters");
    assert.ok(await long.getByTestId("bubble-count").isVisible());
    assert.ok(await long.getByTestId("bubble-copy").isVisible());
    assert.ok(await long.getByTestId("bubble-send").isVisible());
    assert.ok(await long.getByTestId("bubble-favorite").isVisible());
    // Incoming: nothing to recall.
    assert.equal(await long.getByTestId("bubble-recall").count(), 0);
    await saveScreenshot(B.page, "bubbles-long-text.png");

    const tallRow = rowOn(B, "line 29");
    await tallRow.waitFor({ state: "attached", timeout: ARRIVAL_MS });
    const box = tallRow.locator(".clamp-box");
    assert.equal(await box.getAttribute("data-clamped"), "1");
    assert.ok((await box.boundingBox()).height <= 201);
    assert.equal(await tallRow.getByTestId("bubble-toggle").textContent(), "Show more");
    await tallRow.getByTestId("bubble-toggle").click();
    assert.equal(await tallRow.getByTestId("bubble-toggle").textContent(), "Collapse");
    assert.ok((await box.boundingBox()).height > 300);

    // Its handle on the inner edge (the right one, for an incoming bubble)
    // widens and narrows it, never below 240 px nor beyond 80 % of the row.
    const bubble = tallRow.getByTestId("text-bubble");
    const handle = tallRow.getByTestId("bubble-resize");
    await tallRow.getByTestId("bubble-toggle").click();
    await handle.scrollIntoViewIfNeeded();
    const drag = async (dx) => {
      const h = await handle.boundingBox();
      await B.page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
      await B.page.mouse.down();
      await B.page.mouse.move(h.x + h.width / 2 + dx, h.y + h.height / 2, { steps: 4 });
      await B.page.mouse.up();
      return (await bubble.boundingBox()).width;
    };
    const rowWidth = (await tallRow.boundingBox()).width;
    const before = (await bubble.boundingBox()).width;
    const wider = await drag(60);
    assert.ok(Math.abs(wider - (before + 60)) <= 2, `${before} + 60 → ${wider}`);
    assert.ok(Math.abs((await drag(-2000)) - 240) <= 1);
    assert.ok((await drag(4000)) <= Math.round(rowWidth * 0.8) + 1);

    // On A the same long text is outgoing: it may be recalled.
    const own = rowOn(A, "long x");
    await own.waitFor({ timeout: ARRIVAL_MS });
    await own.getByTestId("text-bubble").hover();
    assert.ok(await own.getByTestId("bubble-recall").isVisible());
  });

  test("an image, a text file and a rich note show their cards once received", async () => {
    const image = pngFile(work, "sunset.png", 64, 48);
    const text = join(work, "notes.txt");
    writeFileSync(text, Array.from({ length: 8 }, (_, i) => `note line ${i + 1}`).join("\r\n") + "\n\u0007\n");
    const note = join(work, "Rich text-1.html");
    writeFileSync(
      note,
      '<!doctype html><html><body><div data-corvane-rich="1"><p>Weekly notes</p><ul><li>first</li></ul>' +
        `<img src="${remote.url}/note.png"><script>window.__pwned='note'</script></div></body></html>`,
    );
    await sendFile(image);
    await sendFile(text);
    await sendFile(note);

    // The sender sees its own picture at once.
    const ownImage = A.page.getByTestId("image-view").first();
    await ownImage.getByTestId("image-size").waitFor({ timeout: ARRIVAL_MS });

    const img = B.page.getByTestId("image-view");
    await img.getByTestId("image-size").waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await img.getByTestId("image-size").textContent(), "64 × 48");

    const card = B.page.getByTestId("text-file-card");
    await card.waitFor({ timeout: ARRIVAL_MS });
    await waitFor("text lines", async () => (await card.locator(".text-file-line").count()) === 5, ARRIVAL_MS);
    const lines = await card.locator(".text-file-line").allTextContents();
    assert.deepEqual(lines, ["note line 1", "note line 2", "note line 3", "note line 4", "note line 5…"]);
    assert.ok((await card.textContent()).includes("notes.txt"));

    const rich = B.page.getByTestId("rich-note-card");
    await rich.waitFor({ timeout: ARRIVAL_MS });
    await waitFor("note title", async () => (await rich.getByTestId("rich-note-title").textContent()) === "Weekly notes", ARRIVAL_MS);
    assert.equal(await rich.locator("li").textContent(), "first");
    assert.equal(await rich.locator("script, img[src]").count(), 0);
    await rich.click();
    const dialog = B.page.getByTestId("note-preview");
    await dialog.waitFor();
    assert.equal(await dialog.locator("li").textContent(), "first");
    await dialog.locator(".dialog-close").click();

    await sleep(500);
    assert.equal(await B.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(remote.hits(), []);
    await B.page.getByTestId("chat-stream").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await saveScreenshot(B.page, "bubbles-files.png");
  });
});
