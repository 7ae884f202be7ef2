// The message stream between two devices: search, paging that keeps the view
// in place, a long history that opens at once, sends to a stopped device and
// to an untrusted one, and the header's actions with the app centre.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, completeSetup, isDark, openMainPage, receiveFolder } from "../../lib/app.mjs";
import { makeFile, waitFor } from "../../lib/files.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 15_000;
// A peer silent for this long has left the peer table.
const EXPIRY_MS = 20_000;

const ARCHIVE_ID = randomUUID();
const ARCHIVE_SIZE = 10_000;

// A history of ARCHIVE_SIZE texts with a device that is not on the network,
// and after them two files it sent.
function archiveHistory(files) {
  const start = Date.now() - ARCHIVE_SIZE * 60_000;
  const list = [];
  for (let i = 1; i <= ARCHIVE_SIZE; i++) {
    const ts = start + i * 60_000;
    list.push({
      id: randomUUID(),
      peerId: ARCHIVE_ID,
      peerName: "Archive",
      direction: i % 3 === 0 ? "out" : "in",
      kind: "text",
      text: `archived message ${i}`,
      fileName: null,
      fileSize: null,
      filePath: null,
      status: "done",
      ts,
      seq: i,
      senderTs: ts,
      errorMessage: null,
      favorited: false,
      rich: false,
      transferred: 0,
      durationMs: 0,
      batchId: null,
    });
  }
  for (const path of files) {
    const last = list[list.length - 1];
    list.push({
      ...last,
      id: randomUUID(),
      direction: "in",
      kind: "file",
      text: null,
      fileName: path.split("/").pop(),
      fileSize: 1000,
      filePath: path,
      ts: last.ts + 1000,
      seq: last.seq + 1,
      senderTs: last.ts + 1000,
      transferred: 1000,
    });
  }
  return JSON.stringify(list);
}

async function setTheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
}

// Both themes of what the page shows now (or of the part in `clip`).
async function shots(page, name, clip) {
  for (const scheme of ["light", "dark"]) {
    await setTheme(page, scheme);
    assert.equal(await isDark(page), scheme === "dark");
    await page.waitForTimeout(150);
    await saveScreenshot(page, `stream-${name}-${scheme}.png`, { clip });
  }
  await setTheme(page, "light");
}

// Sends the file of a row to another device through its menu and the picker.
async function sendOnward(page, row, deviceId) {
  await row.click({ button: "right" });
  await page.getByTestId("menu-send").click();
  await page.locator(`[data-testid="picker-row"][data-device-id="${deviceId}"]`).click();
  await page.getByTestId("picker-send").click();
}

describe("the message stream", () => {
  let net;
  const insts = [];
  const dirs = [];
  let A;
  let B;
  let files;

  const tempDir = (prefix) => {
    const dir = mkdtempSync(join(tmpdir(), prefix));
    dirs.push(dir);
    return dir;
  };

  async function side(inst, name, { setup = true } = {}) {
    const s = await openMainPage(inst);
    if (setup) await completeSetup(s.page, { nickname: name, folder: receiveFolder() });
    else await s.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    const config = await callFromPage(s.page, "get_config");
    return { ...s, inst, name, id: config.selfId };
  }

  before(async () => {
    net = createNetwork(2);
    files = tempDir("corvane-e2e-files-");
    const aData = tempDir("corvane-e2e-a-");
    const askFirst = makeFile(files, "ask-first.bin", 1000);
    const noQuestion = makeFile(files, "no-question.bin", 1000);
    writeFileSync(join(aData, "history.json"), archiveHistory([askFirst, noQuestion]));
    const bData = tempDir("corvane-e2e-b-");
    mkdirSync(bData, { recursive: true });
    insts.push(await startInstance({ network: net, host: 1, dataDir: aData }));
    insts.push(await startInstance({ network: net, host: 2, dataDir: bData }));
    [A, B] = await Promise.all([side(insts[0], "Alder"), side(insts[1], "Birch")]);
    for (const [s, other] of [[A, B], [B, A]]) await s.page.getByTestId(`device-row-${other.id}`).waitFor({ timeout: DISCOVERY_MS });
  });
  after(async () => {
    for (const inst of insts) await inst.stop();
    net?.down();
    for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  });

  const rows = (s) => s.page.getByTestId("message-row");
  // The sidebar shows one group at a time; a device that became trusted moved.
  const open = async (s, id) => {
    const row = s.page.getByTestId(`device-row-${id}`);
    if (!(await row.isVisible())) {
      for (const g of ["trusted", "stranger"]) {
        const head = s.page.getByTestId(`group-${g}`);
        if ((await head.count()) && (await head.getAttribute("aria-expanded")) !== "true") await head.click();
        if (await row.isVisible()) break;
      }
    }
    await row.click();
    await s.page.locator(`[data-testid="chat-panel"][data-peer-id="${id}"]`).waitFor();
  };

  test("the header's actions and the app centre", async () => {
    const { page } = A;
    await open(A, B.id);
    await page.getByTestId("chat-empty").waitFor();
    const header = page.getByTestId("chat-actions");
    // Untrusted: only the folder and the app centre by default.
    const shownActions = async () =>
      header.locator("[data-testid^=chat-action-]").evaluateAll((els) => els.map((e) => e.dataset.testid));
    assert.deepEqual(await shownActions(), ["chat-action-folder", "chat-action-centre"]);

    await page.getByTestId("chat-action-centre").click();
    const centre = page.getByTestId("app-centre");
    await centre.waitFor();
    const tiles = await centre.locator("[data-testid^=app-tile-]:not([data-testid^=app-tile-pin])").evaluateAll((els) =>
      els.map((e) => e.dataset.testid),
    );
    assert.deepEqual(tiles, ["app-tile-search", "app-tile-folder", "app-tile-clear"]);
    assert.ok(await centre.getByTestId("app-tile-clear").locator("button").first().isDisabled());
    assert.equal((await page.getByTestId("app-tile-pin-folder").textContent()).trim(), "−");
    assert.equal((await page.getByTestId("app-tile-pin-search").textContent()).trim(), "＋");
    await shots(page, "app-centre");

    await page.getByTestId("app-tile-pin-search").click();
    await page.getByTestId("app-tile-pin-clear").click();
    await page.getByTestId("app-tile-pin-folder").click();
    assert.deepEqual(await shownActions(), ["chat-action-search", "chat-action-clear", "chat-action-centre"]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("corvane.chatActions.visible")));
    assert.deepEqual(stored, { remote: false, shared: false, search: true, folder: false, clear: true });
    // Escape and a press outside close the menu.
    await page.keyboard.press("Escape");
    await centre.waitFor({ state: "detached" });
    await page.getByTestId("chat-action-centre").click();
    await centre.waitFor();
    await page.getByTestId("chat-stream").click({ position: { x: 20, y: 20 } });
    await centre.waitFor({ state: "detached" });
    assert.ok(await page.getByTestId("chat-action-clear").isDisabled());

    // The choice holds across pages of the window.
    await page.reload();
    await page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    await open(A, B.id);
    assert.deepEqual(await shownActions(), ["chat-action-search", "chat-action-clear", "chat-action-centre"]);
    // Put the folder back for the other tests.
    await page.getByTestId("chat-action-centre").click();
    await page.getByTestId("app-tile-pin-folder").click();
    await page.keyboard.press("Escape");
  });

  test("search finds report.pdf from p d f and counts the results", async () => {
    const pdf = makeFile(files, "report.pdf", 2048);
    for (const text of ["nothing here", "another line"]) await callFromPage(A.page, "send_text", { peerId: B.id, text, rich: false });
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [pdf] });
    await open(B, A.id);
    await rows(B).filter({ hasText: "report.pdf" }).waitFor({ timeout: ARRIVAL_MS });
    await rows(B).filter({ hasText: "another line" }).waitFor({ timeout: ARRIVAL_MS });
    const { page } = B;
    await page.getByTestId("chat-action-centre").click();
    await page.getByTestId("app-tile-search").locator("button").first().click();
    const input = page.getByTestId("chat-search-input");
    await input.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "chat-search-input");
    await input.fill("p d f");
    await page.getByTestId("chat-search-count").filter({ hasText: "1 results" }).waitFor();
    assert.equal(await rows(B).count(), 1);
    assert.ok((await rows(B).first().textContent()).includes("report.pdf"));
    await shots(page, "search");

    await input.fill("zzzz");
    await page.getByTestId("chat-no-matches").waitFor();
    assert.ok((await page.getByTestId("chat-no-matches").textContent()).includes("No matching messages"));
    await input.press("Escape");
    await page.getByTestId("chat-search").waitFor({ state: "detached" });
    await rows(B).filter({ hasText: "nothing here" }).waitFor();
    assert.ok((await rows(B).count()) >= 3);
  });

  test("loading earlier pages keeps the first visible message in place", async () => {
    for (let i = 0; i < 40; i++) await callFromPage(A.page, "send_text", { peerId: B.id, text: `page line ${i}`, rich: false });
    await rows(B).filter({ hasText: "page line 39" }).waitFor({ timeout: ARRIVAL_MS });
    const { page } = B;
    // Open again: the newest page of 30 and the button for more.
    await page.getByTestId("chat-back").click();
    await open(B, A.id);
    await page.getByTestId("load-earlier").waitFor();
    await page.waitForTimeout(600);
    const before = await page.getByTestId("chat-stream").evaluate((el) => {
      el.scrollTop = 0;
      const box = el.getBoundingClientRect();
      const first = [...el.querySelectorAll("[data-message-ids]")].find((r) => r.getBoundingClientRect().bottom > box.top);
      return { id: first.getAttribute("data-message-ids"), top: first.getBoundingClientRect().top, count: el.querySelectorAll("[data-message-ids]").length };
    });
    await waitFor(
      "an older page",
      () => page.getByTestId("chat-stream").evaluate((el, n) => el.querySelectorAll("[data-message-ids]").length > n, before.count),
      10_000,
    );
    await page.waitForTimeout(300);
    const after = await page
      .locator(`[data-message-ids="${before.id}"]`)
      .evaluate((el) => ({ top: el.getBoundingClientRect().top }));
    assert.ok(Math.abs(after.top - before.top) <= 2, `moved from ${before.top} to ${after.top}`);
    const scrollTop = await page.getByTestId("chat-stream").evaluate((el) => el.scrollTop);
    assert.ok(scrollTop > 0);
  });

  test("a conversation of 10,000 messages opens without a visible wait", async () => {
    const { page } = A;
    const row = page.getByTestId(`device-row-${ARCHIVE_ID}`);
    await row.waitFor({ timeout: 10_000 });
    const started = Date.now();
    await row.click();
    await rows(A).filter({ hasText: `archived message ${ARCHIVE_SIZE}` }).waitFor({ timeout: 10_000 });
    const took = Date.now() - started;
    // Only the newest page is drawn.
    assert.ok((await rows(A).count()) <= 40);
    await page.getByTestId("load-earlier").waitFor();
    assert.ok(took < 10_000, `opened in ${took} ms`);
    console.log(`# ${ARCHIVE_SIZE} messages: newest page shown after ${took} ms`);
    // Stuck to the bottom: the newest message is in view.
    const gap = () => page.getByTestId("chat-stream").evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok((await gap()) < 80);

    // Sending while reading older messages goes back to the newest. (The
    // panel keeps to the bottom for a moment after opening.)
    await page.waitForTimeout(300);
    await page.getByTestId("chat-stream").evaluate((el) => (el.scrollTop = 0));
    await page.waitForTimeout(800);
    assert.ok((await gap()) > 200);
    await page.getByTestId("composer-input").fill("back at the bottom");
    await page.getByTestId("composer-input").press("Enter");
    await rows(A).filter({ hasText: "back at the bottom" }).waitFor();
    await waitFor("the newest message in view", async () => (await gap()) < 80, 5_000, 100);
  });

  test("a file send to an untrusted device asks first", async () => {
    const { page } = A;
    const onB = async (name) =>
      (await callFromPage(B.page, "get_history_page", { peerId: A.id, beforeId: null, limit: 50 })).messages.some((m) => m.fileName === name);
    await open(A, ARCHIVE_ID);
    const ask = rows(A).filter({ hasText: "ask-first.bin" });
    await ask.waitFor();
    await sendOnward(page, ask, B.id);
    const dialog = page.getByTestId("send-confirm");
    await dialog.waitFor();
    assert.ok((await dialog.textContent()).includes("ask-first.bin"));
    assert.equal(await dialog.getByTestId("send-confirm-trust").isChecked(), false);
    await shots(page, "send-confirm");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForTimeout(1_500);
    assert.equal(await onB("ask-first.bin"), false);
    assert.equal((await callFromPage(page, "get_trusted_peers")).filter((p) => p.id === B.id).length, 0);

    await sendOnward(page, ask, B.id);
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("send-confirm-trust").isChecked(), false);
    await dialog.getByTestId("send-confirm-trust").check();
    await dialog.getByRole("button", { name: "Send" }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor("ask-first.bin on B", () => onB("ask-first.bin"), ARRIVAL_MS);
    assert.equal((await callFromPage(page, "get_trusted_peers")).find((p) => p.id === B.id)?.level, 1);

    // Trusted now: the next send goes without a question.
    await sendOnward(page, rows(A).filter({ hasText: "no-question.bin" }), B.id);
    await waitFor("no-question.bin on B", () => onB("no-question.bin"), ARRIVAL_MS);
    assert.equal(await dialog.count(), 0);
  });

  test("the clear dialog empties the conversation and keeps nothing but favourites", async () => {
    const { page } = B;
    await open(B, A.id);
    await rows(B).first().waitFor();
    const fav = (await callFromPage(page, "get_history_page", { peerId: A.id, beforeId: null, limit: 1 })).messages[0];
    await callFromPage(page, "set_message_favorite", { id: fav.id, favorited: true });
    await page.getByTestId("chat-action-centre").click();
    await page.getByTestId("app-tile-clear").locator("button").first().click();
    const dialog = page.getByTestId("clear-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("clear-files").isChecked(), false);
    assert.ok((await dialog.textContent()).includes("Clear chat history?"));
    await shots(page, "clear-dialog");
    await dialog.getByRole("button", { name: "Clear" }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor("the cleared stream", async () => (await rows(B).count()) === 1, 10_000);
    const left = await callFromPage(page, "get_history_page", { peerId: A.id, beforeId: null, limit: 50 });
    assert.deepEqual(
      left.messages.map((m) => m.id),
      [fav.id],
    );
  });

  test("a send to a stopped device waits with a clock and goes out when it returns", async () => {
    await open(A, B.id);
    await B.inst.stop();
    insts.splice(1, 1);
    await A.page
      .getByTestId("chat-status")
      .filter({ hasText: "Offline" })
      .waitFor({ timeout: EXPIRY_MS });
    const input = A.page.getByTestId("composer-input");
    await input.fill("while you were away");
    await input.press("Enter");
    await A.page.locator(".toast").filter({ hasText: "Peer offline, will send later" }).waitFor({ timeout: 5_000 });
    const row = rows(A).filter({ hasText: "while you were away" });
    await row.getByTestId("msg-pending").waitFor();
    await shots(A.page, "offline-pending");

    const again = await startInstance({ network: net, host: 2, dataDir: B.inst.dataDir });
    insts.push(again);
    B = await side(again, "Birch", { setup: false });
    await row.getByTestId("msg-pending").waitFor({ state: "detached", timeout: DISCOVERY_MS + ARRIVAL_MS });
    await waitFor(
      "the queued text on B",
      async () => {
        const page = await callFromPage(B.page, "get_history_page", { peerId: A.id, beforeId: null, limit: 50 });
        return page.messages.some((m) => m.text === "while you were away");
      },
      ARRIVAL_MS,
    );
    await shots(A.page, "header", { x: 300, y: 36, width: 780, height: 120 });
  });
});
