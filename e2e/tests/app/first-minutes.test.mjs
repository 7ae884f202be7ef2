// What a new user meets in the first minutes, between real devices each in a
// namespace of its own with its own browser: the send question with a long
// file name, list markers in one's own bubbles, the sidebar's badge beside
// its menu button, the tray and the window asking for attention, a text
// whose receiver died, a recalled transfer that must not arrive, an opener
// that fails, a paused card's time, choosing files without and with a
// display in browser mode, and a page whose core went away.

import assert from "node:assert/strict";
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, openMainPage, setUpDevices, VIEWPORT } from "../../lib/app.mjs";
import { filesBelow, makeFile, waitFor } from "../../lib/files.mjs";

const MiB = 1024 * 1024;
const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 20_000;

// Both themes of one element (or the page), as artifacts.
async function shots(page, name, target = page) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
    await saveScreenshot(target, `first-minutes-${name}-${scheme}.png`, { animations: "disabled" });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

const inside = (inner, outer) =>
  inner.x >= outer.x - 0.5 &&
  inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5;
const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;

describe("the first minutes of a new user", () => {
  let net;
  let work;
  let queue;
  let bData;
  const insts = [];
  let A;
  let B;

  async function startB() {
    const inst = await startInstance({ network: net, host: 2, dataDir: bData });
    insts.push(inst);
    return inst;
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-first-"));
    queue = join(work, "dialogs.txt");
    writeFileSync(queue, "");
    bData = join(work, "b-data");
    // A's desktop has openers that fail, as a broken file association does.
    const openers = join(work, "openers");
    mkdirSync(openers);
    for (const name of ["xdg-open", "gio", "gdbus"]) {
      writeFileSync(join(openers, name), "#!/bin/sh\nexit 4\n");
      chmodSync(join(openers, name), 0o755);
    }
    const env = { CORVANE_TEST_HOOKS: "1", CORVANE_DIALOG_QUEUE: queue, PATH: `${openers}:${process.env.PATH}` };
    net = createNetwork(2);
    insts.push(await startInstance({ network: net, host: 1, env }));
    await startB();
    [A, B] = await setUpDevices(insts, ["Alder", "Birch"], { discoveryMs: DISCOVERY_MS });
    for (const [side, other] of [
      [A, B],
      [B, A],
    ]) {
      await side.page.getByTestId(`device-row-${other.id}`).click();
      await side.page.getByTestId("composer").waitFor();
    }
  });
  after(async () => {
    for (const inst of insts) await inst.stop();
    net?.down();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const rows = (side) => side.page.getByTestId("message-row");
  const card = (side, name) => side.page.getByTestId("transfer-card").filter({ hasText: name });
  // Each test starts from the conversation with the other device, whatever
  // an earlier one left.
  async function openChat(side, other) {
    if ((await side.page.getByTestId("composer").count()) > 0) return;
    await side.page.getByTestId(`device-row-${other.id}`).click();
    await side.page.getByTestId("composer").waitFor();
  }
  const historyOf = (side) => callFromPage(side.page, "get_history");

  test("the send question keeps Cancel and Send inside its box with a 200-character file name", async () => {
    const page = A.page;
    await page.setViewportSize({ width: 800, height: 600 });
    const name = `${"a-very-long-file-name-".repeat(9).slice(0, 196)}.txt`;
    assert.equal(name.length, 200);
    const path = makeFile(work, name, 2000);
    appendFileSync(queue, `${JSON.stringify([path])}\n`);
    await page.getByTestId("composer-send-files").click();
    await page.getByTestId("pending-tile").first().waitFor();
    await page.getByTestId("composer-send").click();
    const dialog = page.getByTestId("send-confirm");
    await dialog.waitFor();
    const box = await dialog.boundingBox();
    assert.ok(inside(box, { x: 0, y: 0, width: 800, height: 600 }), `dialog ${JSON.stringify(box)} leaves the window`);
    for (const label of ["Cancel", "Send"]) {
      const button = await dialog.getByRole("button", { name: label, exact: true }).boundingBox();
      assert.ok(inside(button, box), `${label} ${JSON.stringify(button)} outside the dialog ${JSON.stringify(box)}`);
    }
    const row = await dialog.locator(".send-confirm-files li").first().boundingBox();
    assert.ok(inside(row, box), `file row ${JSON.stringify(row)} outside the dialog ${JSON.stringify(box)}`);
    await shots(page, "send-confirm-long-name", dialog);
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.setViewportSize(VIEWPORT);
    for (const tile of await page.getByTestId("pending-remove").all()) await tile.click();
    await page.getByTestId("pending-strip").waitFor({ state: "detached" });
  });

  test("list markers in one's own bubble differ from the bubble's colour", async () => {
    await openChat(A, B);
    const text = "**Plan**\n\n- first point\n- second point\n\n1. one\n2. two";
    await callFromPage(A.page, "send_text", { peerId: B.id, text });
    const row = rows(A).filter({ hasText: "second point" }).last();
    await row.waitFor();
    assert.equal(await row.getByTestId("text-bubble").getAttribute("data-form"), "markdown");
    const colours = await row.evaluate((el) => {
      const bubble = getComputedStyle(el.querySelector(".bubble")).backgroundColor;
      return { bubble, markers: [...el.querySelectorAll("li")].map((li) => getComputedStyle(li, "::marker").color) };
    });
    assert.equal(colours.markers.length, 4);
    for (const marker of colours.markers) assert.notEqual(marker, colours.bubble, `marker ${marker} on ${colours.bubble}`);
    await shots(A.page, "own-list-bubble", row);
  });

  test("the unread badge and the device's menu button never cover each other", async () => {
    const check = async (page, label) => {
      const row = page.getByTestId(`device-row-${B.id}`);
      const badge = row.locator(".unread-badge");
      await badge.waitFor();
      const more = row.getByTestId(`device-more-${B.id}`);
      const seen = async () => {
        const visible = (loc) => loc.evaluate((el) => getComputedStyle(el).visibility !== "hidden" && Number(getComputedStyle(el).opacity) > 0);
        if (!(await visible(badge)) || !(await visible(more))) return;
        const [a, b] = [await badge.boundingBox(), await more.boundingBox()];
        assert.ok(apart(a, b), `${label}: badge ${JSON.stringify(a)} covers the button ${JSON.stringify(b)}`);
      };
      await seen();
      await row.hover();
      await seen();
      await more.click();
      await page.locator(".menu").first().waitFor();
      await page.mouse.move(5, 5);
      await seen();
      await shots(page, `unread-badge-${label}`, row);
      await page.keyboard.press("Escape");
    };
    // Unread texts for B's row while A's page looks at no conversation.
    await A.page.goto(`${insts[0].url}&window=main`);
    await A.page.getByTestId("sidebar").waitFor();
    // Without hover the button is always shown.
    const context = await A.browser.newContext({ viewport: VIEWPORT, hasTouch: true });
    try {
      const touch = await context.newPage();
      await touch.goto(`${insts[0].url}&window=main`);
      await touch.getByTestId("sidebar").waitFor();
      assert.equal(await touch.evaluate(() => matchMedia("(hover: none)").matches), true);
      for (const n of [1, 2, 3]) await callFromPage(B.page, "send_text", { peerId: A.id, text: `unread ${n}` });
      await check(A.page, "pointer");
      await check(touch, "touch");
    } finally {
      await context.close();
      await A.page.keyboard.press("Escape");
    }
  });

  test("an unfocused window asks for attention and the tray blinks when a text arrives", async () => {
    await openChat(A, B);
    const state = () => callFromPage(A.page, "plugin:test|window_state");
    const tray = () => callFromPage(A.page, "plugin:test|tray_state");
    await callFromPage(A.page, "plugin:test|window_event", { event: "blur" });
    assert.equal((await state()).focused, false);
    const before = (await tray()).imageChanges;
    await callFromPage(B.page, "send_text", { peerId: A.id, text: "look here" });
    await rows(A).filter({ hasText: "look here" }).waitFor({ timeout: ARRIVAL_MS });
    await waitFor("the attention request", async () => (await state()).attention === "critical", 5_000);
    const blinks = await waitFor("the tray's blink", async () => {
      const t = await tray();
      return t.imageChanges >= before + 2 ? t : null;
    }, 5_000);
    assert.ok(["normal", "blank"].includes(blinks.image));
    // Coming to the front withdraws the request.
    await callFromPage(A.page, "plugin:test|window_event", { event: "focus" });
    await waitFor("the request withdrawn", async () => (await state()).attention === null, 5_000);
  });

  test("a text to a device that died is marked failed, and resend delivers it once the device is back", async () => {
    await openChat(A, B);
    await insts[1].kill();
    const text = "are you there?";
    const row = rows(A).filter({ hasText: text });
    try {
      await A.page.getByTestId("composer-input").fill(text);
      await A.page.getByTestId("composer-input").press("Enter");
      await row.getByTestId("msg-failed").waitFor({ timeout: ARRIVAL_MS });
      assert.equal((await historyOf(A)).find((m) => m.text === text)?.status, "failed");
      await shots(A.page, "text-failed", row);
    } finally {
      // Back on the same data, for this test and the ones after it.
      const again = await startB();
      const side = await openMainPage(again);
      await side.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
      B = { ...side, inst: again, name: "Birch", id: B.id };
    }
    await waitFor("B heard again", async () => (await callFromPage(A.page, "get_peers")).some((p) => p.id === B.id && p.port), DISCOVERY_MS);
    await row.getByTestId("msg-resend").click();
    await waitFor("the text on B", async () => (await historyOf(B)).some((m) => m.text === text && m.direction === "in"), ARRIVAL_MS);
    await waitFor("one done row on A", async () => {
      const mine = (await historyOf(A)).filter((m) => m.text === text);
      return mine.length === 1 && mine[0].status === "done";
    }, ARRIVAL_MS);
    await rows(A).filter({ hasText: text }).getByTestId("msg-failed").waitFor({ state: "detached" });
  });

  test("recalling a running 200 MiB transfer cancels it on both sides and leaves nothing on the receiver", async () => {
    const config = await callFromPage(B.page, "get_config");
    const folder = config.downloadDir;
    assert.ok(folder);
    const name = "recalled-200.bin";
    const path = makeFile(work, name, 200 * MiB);
    net.limitRate(1, "48mbit");
    try {
      await callFromPage(A.page, "set_trust_level", { peerId: B.id, nickname: "Birch", level: 1 });
      await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
      const onB = async () => (await historyOf(B)).find((m) => m.fileName === name);
      await waitFor("receiving on B", async () => (await onB())?.status === "receiving", ARRIVAL_MS);
      const mine = (await historyOf(A)).find((m) => m.fileName === name);
      await callFromPage(A.page, "delete_message", { id: mine.id, peerId: B.id, recall: true });
      await waitFor("gone from B's history", async () => !(await onB()), ARRIVAL_MS);
      assert.equal((await historyOf(A)).some((m) => m.fileName === name), false);
      const leftovers = () => [...filesBelow(folder), ...filesBelow(join(bData, "uploads"))];
      await waitFor("nothing left on B", async () => leftovers().length === 0, 10_000);
      // The sender has stopped: nothing comes back while the rest would still be moving.
      await new Promise((r) => setTimeout(r, 5_000));
      assert.deepEqual(leftovers(), []);
      assert.equal((await historyOf(B)).some((m) => m.fileName === name), false);
      assert.equal((await historyOf(A)).some((m) => m.fileName === name), false);
    } finally {
      net.limitRate(1, null);
      rmSync(path, { force: true });
    }
  });

  test("opening or revealing a file whose opener fails says that it failed", async () => {
    await openChat(A, B);
    await A.page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll(".toast")) window.__toasts.push(el.textContent);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const name = "open-me.bin";
    const path = makeFile(work, name, 4000);
    await callFromPage(A.page, "set_trust_level", { peerId: B.id, nickname: "Birch", level: 1 });
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
    const c = card(A, name);
    await waitFor("sent", async () => (await c.getAttribute("data-status", { timeout: 2_000 }).catch(() => null)) === "done", ARRIVAL_MS);
    for (const action of ["open", "reveal"]) {
      await A.page.evaluate(() => (window.__toasts = []));
      await c.getByTestId(`file-action-${action}`).click();
      await waitFor(`${action}: the failure toast`, () => A.page.evaluate(() => window.__toasts.includes("File unavailable")), 10_000);
    }
    await shots(A.page, "open-failed");
  });

  test("a card counts its time while the file moves and holds it on both sides once the sender pauses", async () => {
    await openChat(A, B);
    await openChat(B, A);
    const name = "paused-clock.bin";
    const path = makeFile(work, name, 500 * MiB);
    const status = (side) => card(side, name).getAttribute("data-status", { timeout: 2_000 }).catch(() => null);
    const elapsed = (side) => card(side, name).getByTestId("transfer-elapsed").textContent({ timeout: 2_000 }).catch(() => "");
    net.limitRate(1, "48mbit");
    try {
      await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
      for (const side of [A, B]) await waitFor(`${side.name} moving`, async () => ["sending", "receiving"].includes(await status(side)), ARRIVAL_MS);
      // While it moves the time grows, as "Took …".
      const first = await waitFor("an elapsed text", async () => (await elapsed(B)) || null, 10_000);
      assert.match(first, /^Took \d/);
      await waitFor("the time grows", async () => (await elapsed(B)) !== first, 10_000);
      await card(A, name).getByTestId("file-action-senderPause").click();
      // The receiver hears of the pause from the sender, not only once its chunks stop for long.
      for (const side of [A, B]) await waitFor(`${side.name} paused`, async () => (await status(side)) === "paused", 8_000);
      const held = [await elapsed(A), await elapsed(B)];
      await shots(B.page, "paused-card", card(B, name));
      await new Promise((r) => setTimeout(r, 3_000));
      assert.deepEqual([await elapsed(A), await elapsed(B)], held);
      await card(A, name).getByTestId("file-action-senderResume").click();
      for (const side of [A, B]) await waitFor(`${side.name} moving again`, async () => ["sending", "receiving"].includes(await status(side)), ARRIVAL_MS);
      await card(B, name).getByTestId("file-action-cancelReceive").click();
      await waitFor("the transfer ended", async () => (await card(B, name).count()) === 0, ARRIVAL_MS);
    } finally {
      net.limitRate(1, null);
      rmSync(path, { force: true });
    }
  });

  test("without a display choosing files says it needs the desktop window, and paste still adds files", async () => {
    // B runs in browser mode with no display and no answer queue.
    await openChat(B, A);
    const page = B.page;
    await page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll(".toast")) window.__toasts.push(el.textContent);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await page.getByTestId("composer-send-files").click();
    const said = "Choosing files needs the desktop window; you can still paste or drop files here.";
    await waitFor("the message", () => page.evaluate((t) => window.__toasts.includes(t), said), 5_000);
    await shots(page, "no-dialogs-toast");
    await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 24;
      c.height = 16;
      c.getContext("2d").fillRect(0, 0, 24, 16);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "image.png", { type: "image/png" }));
      const el = document.querySelector('[data-testid="composer-input"]');
      el.focus();
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await page.getByTestId("pending-tile").first().waitFor({ timeout: 10_000 });
    for (const tile of await page.getByTestId("pending-remove").all()) await tile.click();

    // The set-up screen's folder button says the same.
    const fresh = await startInstance();
    insts.push(fresh);
    const side = await openMainPage(fresh);
    await side.page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
    await side.page.getByTestId("setup-choose-folder").click();
    const note = side.page.getByTestId("setup-folder-note");
    await note.waitFor({ timeout: 5_000 });
    assert.equal(await note.textContent(), said);
    await shots(side.page, "no-dialogs-setup");
    await fresh.stop();
  });

  test("with a display, browser mode shows the native folder dialog", async () => {
    const own = createNetwork(1);
    const display = `:${90 + Math.floor(Math.random() * 60)}`;
    const xvfb = own.spawn(1, "Xvfb", [display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"], { stdio: "ignore" });
    let inst;
    try {
      await waitFor("Xvfb", async () => own.run(1, "xwininfo", ["-display", display, "-root"], { check: false }).includes("Width"), 10_000);
      inst = await startInstance({ network: own, env: { DISPLAY: display, WAYLAND_DISPLAY: "" } });
      const side = await openMainPage(inst);
      await side.page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
      await side.page.getByTestId("setup-choose-folder").click();
      await waitFor(
        "the folder dialog on the display",
        async () => own.run(1, "xwininfo", ["-display", display, "-root", "-tree"], { check: false }).includes('"Choose file folder"'),
        15_000,
      );
      assert.equal(await side.page.getByTestId("setup-folder-note").count(), 0);
    } finally {
      await inst?.stop();
      xvfb.kill();
      own.down();
    }
  });

  test("a page whose bridge drops says so and starts over when its core answers again", async () => {
    const page = A.page;
    await page.evaluate(() => {
      window.__before = true;
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="connection-lost"]')) sessionStorage.setItem("sawLost", "1");
      }).observe(document.body, { childList: true, subtree: true });
    });
    // The page's sockets to its core end; the core itself runs on.
    net.run(1, "ss", ["-K", "sport", "=", `:${insts[0].port}`]);
    await waitFor("the page started over", () => page.evaluate(() => window.__before !== true).catch(() => false), 10_000);
    await page.getByTestId("sidebar").waitFor({ timeout: 15_000 });
    assert.equal(await page.evaluate(() => sessionStorage.getItem("sawLost")), "1");
    assert.equal(await page.getByTestId("connection-lost").count(), 0);
    assert.equal((await callFromPage(page, "get_config")).selfId, A.id);
  });

  test("a page whose core ended says so within 3 s, and asks to be opened again after a restart", async () => {
    const page = B.page;
    const lost = page.getByTestId("connection-lost");
    const ended = B.inst;
    await ended.kill();
    await lost.waitFor({ timeout: 3_000 });
    assert.equal(await lost.getAttribute("data-state"), "lost");
    assert.match(await lost.textContent(), /Lost the connection/);
    await shots(page, "connection-lost");
    const again = await startB();
    assert.notEqual(again.token, ended.token);
    await waitFor("asked to open the page again", async () => (await lost.getAttribute("data-state").catch(() => null)) === "reopen", 15_000);
    assert.match(await lost.textContent(), /Open this page again/);
    await shots(page, "connection-reopen");
  });
});

