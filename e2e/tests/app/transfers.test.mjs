// Transfer cards between two devices, each in its own namespace with its own
// browser: a large file shows its ring, speed and remaining time on both
// sides, pauses and resumes from either side and is cancelled from either
// side; a 50 MiB file offers no pause and, once done, tells how long it took.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig } from "../../lib/app.mjs";
import { makeFile, sparseFile, waitFor } from "../../lib/files.mjs";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 20_000;
// A sender's pause reaches the receiver only when the receiver's watchdog
// sees the chunk stand still (15 s, scanned every 5 s): the wait needs room
// beyond that bound on a loaded machine.
const STALL_NOTICE_MS = 45_000;


describe("transfer cards", () => {
  const rig = deviceRig();
  let A;
  let B;
  let srcDir;

  before(async () => {
    srcDir = mkdtempSync(join(tmpdir(), "corvane-e2e-out-"));
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS, openChats: true });
    for (const side of [A, B])
      await side.page.evaluate(() => {
        window.__toasts = [];
        new MutationObserver(() => {
          for (const el of document.querySelectorAll(".toast")) if (!window.__toasts.includes(el.textContent)) window.__toasts.push(el.textContent);
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    rig.net.limitRate(1, "48mbit");
  });
  after(async () => {
    await rig.stop();
    if (srcDir) rmSync(srcDir, { recursive: true, force: true });
  });

  const card = (side, name) => side.page.getByTestId("transfer-card").filter({ hasText: name });
  const attr = (loc, name) => loc.getAttribute(name, { timeout: 2_000 }).catch(() => null);
  const text = (loc) => loc.textContent({ timeout: 2_000 }).catch(() => "");
  async function waitStatus(side, name, status, ms = ARRIVAL_MS) {
    let seen = null;
    try {
      await waitFor(`${side.name}: ${name} ${status}`, async () => (seen = await attr(card(side, name), "data-status")) === status, ms);
    } catch (err) {
      const history = await callFromPage(side.page, "get_history").catch(() => []);
      const core = history.filter((m) => m.fileName === name).map((m) => `${m.status} ${m.transferred} ${m.errorMessage ?? ""}`);
      const toast = await side.page.evaluate(() => window.__toasts).catch(() => []);
      await saveScreenshot(side.page, `transfer-failure-${side.name}.png`).catch(() => {});
      throw new Error(`${err.message} (card shows ${seen}; history: ${core.join(", ")}; toast: ${toast.join(" | ")})`);
    }
  }
  // The transfer moves again: its card shows a speed and a percentage that grows.
  async function moving(side, name) {
    const c = card(side, name);
    const start = Number(await attr(c.getByTestId("transfer-ring"), "data-percent"));
    await waitFor(`${side.name}: ${name} speed`, async () => (await text(c.getByTestId("transfer-speed"))).endsWith("/s"), ARRIVAL_MS);
    await waitFor(`${side.name}: ${name} eta`, async () => /^~\d+/.test(await text(c.getByTestId("transfer-eta"))), ARRIVAL_MS);
    await waitFor(
      `${side.name}: ${name} grows`,
      async () => Number(await attr(c.getByTestId("transfer-ring"), "data-percent")) > start,
      40_000,
    );
  }
  async function shoot(side, name, file) {
    const c = card(side, name);
    for (const scheme of ["light", "dark"]) {
      await side.page.emulateMedia({ colorScheme: scheme });
      await side.page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
      await saveScreenshot(c, `${file}-${scheme}.png`, { animations: "disabled" });
    }
    await side.page.emulateMedia({ colorScheme: "light" });
  }

  let big;
  const BIG = "big-transfer.bin";

  test("a 1.5 GiB file shows the large card with ring, speed and remaining time on both sides", async () => {
    big = sparseFile(srcDir, BIG, 1.5 * GiB);
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [big] });
    for (const [side, status, dir] of [[A, "sending", "out"], [B, "receiving", "in"]]) {
      const c = card(side, BIG);
      await waitStatus(side, BIG, status);
      assert.equal(await c.getAttribute("data-tier"), "large");
      assert.equal(await c.getAttribute("data-direction"), dir);
      await c.getByTestId("transfer-ring").waitFor();
      await c.getByTestId("transfer-animation").waitFor();
      assert.equal(await c.getByTestId("transfer-animation").getAttribute("data-direction"), dir);
      await moving(side, BIG);
      // Large files are steered from the card, never opened by a click on it.
      assert.equal(await c.getAttribute("role"), null);
    }
    const out = card(A, BIG);
    assert.equal(await out.getByTestId("file-action-resend").isDisabled(), true);
    assert.equal(await out.getByTestId("file-action-cancelSend").count(), 1);
    assert.equal(await card(B, BIG).getByTestId("file-action-cancelReceive").count(), 1);
    await shoot(A, BIG, "transfer-large-sending");
    await shoot(B, BIG, "transfer-large-receiving");
  });

  // One side pauses from its card, both cards show it paused, the other
  // side's card resumes it and both move again.
  async function pauseAndResume(pauser, resumer) {
    const pauseId = pauser === A ? "file-action-senderPause" : "file-action-receiverPause";
    await card(pauser, BIG).getByTestId(pauseId).click();
    await waitStatus(A, BIG, "paused");
    await waitStatus(B, BIG, "paused", pauser === A ? STALL_NOTICE_MS : ARRIVAL_MS);
    for (const side of [A, B]) {
      const c = card(side, BIG);
      assert.match(await text(c.getByTestId("transfer-info")), /Paused · .+ \/ 1\.5 GB/);
      assert.equal(await c.getByTestId("transfer-animation").getAttribute("data-paused"), "1");
      assert.equal(await c.getByTestId("transfer-speed").count(), 0);
    }
    if (pauser === A && resumer === B) await shoot(A, BIG, "transfer-large-paused");
    const resumeId = resumer === A ? "file-action-senderResume" : "file-action-receiverResume";
    await card(resumer, BIG).getByTestId(resumeId).click();
    await waitStatus(A, BIG, "sending");
    await waitStatus(B, BIG, "receiving");
    await moving(A, BIG);
    await moving(B, BIG);
  }

  test("the sender pauses from its card and the receiver resumes from its own", () => pauseAndResume(A, B));
  test("the receiver pauses and resumes from its card", () => pauseAndResume(B, B));
  test("the sender pauses and resumes from its card", () => pauseAndResume(A, A));
  // The receiver's pause stays in its record while the sender's resume
  // moves the bytes again.
  test("the receiver pauses and the sender resumes", () => pauseAndResume(B, A));

  // Both sides count the bytes the receiver holds, so a transfer the sender
  // holds shows one share of the file on both cards.
  test("paused by the sender, both cards show the same percentage", async () => {
    const percent = async (side) => Number(await attr(card(side, BIG).getByTestId("transfer-ring"), "data-percent"));
    await card(A, BIG).getByTestId("file-action-senderPause").click();
    await waitStatus(A, BIG, "paused");
    await waitStatus(B, BIG, "paused");
    let seen = [];
    await waitFor("both cards agree", async () => {
      seen = [await percent(A), await percent(B)];
      return seen[0] > 0 && Math.abs(seen[0] - seen[1]) <= 1;
    }, 5_000).catch((err) => assert.fail(`${err.message}: sender ${seen[0]} %, receiver ${seen[1]} %`));
    await card(A, BIG).getByTestId("file-action-senderResume").click();
    await waitStatus(A, BIG, "sending");
    await waitStatus(B, BIG, "receiving");
  });

  test("cancel from either side ends the transfer on both; the canceller's card goes at once", async () => {
    const ended = async (side, name) => {
      const c = card(side, name);
      await waitFor(`${side.name}: ${name} ended`, async () => ["failed", null].includes(await attr(c, "data-status")), ARRIVAL_MS);
      if ((await c.count()) === 0) return;
      for (const id of ["senderPause", "senderResume", "receiverPause", "receiverResume", "cancelSend", "cancelReceive"])
        assert.equal(await c.getByTestId(`file-action-${id}`).count(), 0, `${side.name} still offers ${id}`);
    };
    const gone = (side, name) => waitFor(`${side.name}: ${name} gone`, async () => (await card(side, name).count()) === 0, 5_000);

    await card(A, BIG).getByTestId("file-action-cancelSend").click();
    await gone(A, BIG);
    await ended(B, BIG);

    const again = "big-again.bin";
    const path = sparseFile(srcDir, again, 1.5 * GiB);
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
    await waitStatus(B, again, "receiving");
    await waitStatus(A, again, "sending");
    await card(B, again).getByTestId("file-action-cancelReceive").click();
    await gone(B, again);
    await ended(A, again);
    rmSync(path, { force: true });
    rmSync(big, { force: true });
  });

  test("a 50 MiB outgoing file offers no pause and, once done, shows how long it took", async () => {
    const name = "medium-ish.bin";
    const path = makeFile(srcDir, name, 50 * MiB);
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
    await waitStatus(A, name, "sending");
    const c = card(A, name);
    assert.equal(await c.getAttribute("data-tier"), "small");
    await c.getByTestId("transfer-bar").waitFor();
    assert.equal(await c.locator('[data-testid^="file-action-"]').count(), 0);
    await shoot(A, name, "transfer-small-sending");

    await waitStatus(A, name, "done", 60_000);
    await waitStatus(B, name, "done", 20_000);
    for (const side of [A, B]) {
      const done = card(side, name);
      assert.match(await text(done.getByTestId("transfer-elapsed")), /^Took \d/);
      assert.equal(await done.getByTestId("transfer-bar").count(), 0);
      await done.getByTestId("file-action-open").waitFor({ timeout: 5_000 }).catch(async () => {
        const history = await callFromPage(side.page, "get_history");
        const m = history.find((x) => x.fileName === name);
        assert.fail(`${side.name}: no open action on ${await done.evaluate((el) => el.outerHTML)}; record ${JSON.stringify(m)}`);
      });
      assert.equal(await done.getByTestId("file-action-reveal").count(), 1);
      assert.equal(await done.getAttribute("role"), "button");
    }
    await shoot(B, name, "transfer-small-done");
    assert.deepEqual(A.problems, []);
    assert.deepEqual(B.problems, []);
  });

  test("opening a received program asks first, and cancelling opens nothing", async () => {
    const name = "setup.bat";
    const path = join(srcDir, name);
    writeFileSync(path, "@echo off\r\necho hi\r\n");
    await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
    await waitStatus(B, name, "done");
    const c = card(B, name);
    await c.getByTestId("file-action-open").waitFor({ timeout: 5_000 });
    await c.click({ position: { x: 60, y: 20 } });
    const dialog = B.page.getByTestId("executable-dialog");
    await dialog.waitFor({ timeout: 5_000 });
    assert.match(await dialog.textContent(), /setup\.bat/);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await B.page.getByTestId("opening-file").count(), 0);
  });
});
