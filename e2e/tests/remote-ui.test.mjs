// The remote-access screens of two devices, each in a namespace of its own
// with its own browser: the owner (A) grants a folder through its dialog,
// the visitor (B) browses it in the explorer, previews through its own
// loopback proxy, and both sides follow the ends of the access.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { after, before, describe, test } from "node:test";
import { callFromPage, callResult, deviceRig } from "../lib/app.mjs";
import { waitFor } from "../lib/files.mjs";
import { saveScreenshot } from "../lib/instance.mjs";
import { readZip } from "../lib/zip.mjs";

const UI_MS = 15_000;
const PEER_PORT = 47811;
// A 2x2 red PNG.
function png() {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.from([0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0]);
  const rows = Buffer.from([0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
// Names a peer may send: markup, a right-to-left override, 255 bytes.
const HOSTILE = ['<img src=x onerror="window.__pwned=1">.txt', "\u202Egnp.exe", `${"n".repeat(251)}.txt`];

describe("remote access screens", () => {
  const rig = deviceRig();
  let A;
  let B;
  let base;
  let root;
  let hasDownloadCommands = false;

  before(async () => {
    base = mkdtempSync(join(tmpdir(), "corvane-remote-ui-"));
    root = join(base, "shared");
    mkdirSync(join(root, "many"), { recursive: true });
    mkdirSync(join(root, "docs", "inner"), { recursive: true });
    writeFileSync(join(root, "photo.png"), png());
    writeFileSync(join(root, "clip.webm"), Buffer.alloc(64 * 1024, 7));
    writeFileSync(join(root, "notes.txt"), "hello from the owner");
    writeFileSync(join(root, "docs", "a.txt"), "a");
    for (const name of HOSTILE) writeFileSync(join(root, name), "x");
    // Large enough that a download is still running when it is paused.
    writeFileSync(join(root, "big.bin"), "");
    truncateSync(join(root, "big.bin"), 4 * 1024 * 1024 * 1024);
    for (let i = 0; i < 2000; i++) writeFileSync(join(root, "many", `f${String(i).padStart(4, "0")}.txt`), "");

    // The owner's window state is read through the test hooks.
    [A, B] = await rig.start(["Alder", "Birch"], { env: [{ CORVANE_TEST_HOOKS: "1" }] });
    const pairing = await callFromPage(B.page, "start_trust_pairing", { peerId: A.id });
    await callFromPage(A.page, "respond_trust_request", { requestId: pairing.requestId, code: pairing.code, accept: true });
    await waitFor("paired", async () => (await callFromPage(B.page, "get_trusted_peers")).some((p) => p.id === A.id && p.level === 2), UI_MS);
    // Both pages start again knowing the pairing; the owner's chat header
    // offers its shared-access panel.
    await A.page.evaluate(() => localStorage.setItem("corvane.chatActions.visible", JSON.stringify({ shared: true, folder: true })));
    for (const side of [A, B]) {
      await side.page.reload();
      await side.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    }
    // An unknown command says so; a known one refuses the made-up id.
    const probe = await callResult(B.page, "pause_remote_download", { id: "no-such-download" });
    hasDownloadCommands = !(probe.ok === false && /not found$/.test(probe.error) && probe.error.startsWith("Command "));
  });

  after(async () => {
    await rig.stop();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  const shot = async (side, name) => {
    for (const scheme of ["light", "dark"]) {
      await side.page.emulateMedia({ colorScheme: scheme });
      await saveScreenshot(side.page, `remote-ui-${name}-${scheme}.png`, { animations: "disabled" });
    }
    await side.page.emulateMedia({ colorScheme: "light" });
  };

  // The other device's row in the sidebar, its trusted group opened.
  async function deviceRow(side, other) {
    const row = side.page.getByTestId(`device-row-${other.id}`);
    if (!(await row.isVisible())) await side.page.getByTestId("group-trusted").click();
    return row;
  }

  // B opens A's shared files from the sidebar's menu.
  async function openRemoteFromSidebar() {
    await deviceRow(B, A);
    await B.page.getByTestId(`device-more-${A.id}`).click();
    await B.page.getByTestId("menu-shared-files").click();
    await B.page.getByTestId("remote-page").waitFor({ timeout: UI_MS });
  }

  const dialog = () => A.page.getByTestId("access-dialog");
  // A mount such as /tmp may be listed on its own and under "/": the first will do.
  const grantRow = (path) => A.page.locator(`[data-testid="grant-row"][data-path="${path}"]`).first();

  // Opens the dialog's tree from "/" down to the parent of `path`.
  async function expandTo(path) {
    const parts = path.split("/").filter(Boolean);
    const chain = ["/", ...parts.slice(0, -1).map((_, i) => `/${parts.slice(0, i + 1).join("/")}`)];
    for (const at of chain) {
      await grantRow(at).waitFor({ timeout: UI_MS });
      await grantRow(at).getByTestId("grant-expand").click();
    }
    await grantRow(path).waitFor({ timeout: UI_MS });
  }

  const windowState = () => callFromPage(A.page, "plugin:test|window_state");
  const pinButton = () => A.page.locator(".titlebar-btn[aria-pressed]");

  test("the owner's dialog lists the roots, / locks what lies under it, and Share grants the chosen folder", async () => {
    const placed = (await windowState()).outerPosition;
    await openRemoteFromSidebar();
    assert.equal(await B.page.getByTestId("remote-page").getAttribute("data-state"), "pending");
    await B.page.getByTestId("remote-countdown").waitFor();
    assert.match(await B.page.getByTestId("remote-countdown").textContent(), /^\d+s$/);

    await dialog().waitFor({ timeout: UI_MS });
    // The attention sequence (its request for attention ends as the window
    // takes the focus): held on top, shaken and put back; the title bar's
    // own pin stays off.
    await waitFor("held on top", async () => (await windowState()).alwaysOnTop === true, UI_MS);
    await waitFor("back in place", async () => JSON.stringify((await windowState()).outerPosition) === JSON.stringify(placed), UI_MS);
    assert.equal(await pinButton().getAttribute("aria-pressed"), "false");
    await grantRow("/").waitFor({ timeout: UI_MS });
    const roots = await A.page.locator('[data-testid="grant-tree"] > ul > li > [data-testid="grant-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.path));
    assert.ok(roots.includes("/"), JSON.stringify(roots));
    assert.ok(roots.some((r) => r !== "/"), "home or a mount stands beside /");

    await expandTo(root);
    await grantRow(root).click();
    assert.equal(await grantRow(root).getAttribute("data-tick"), "ticked");
    assert.equal(await grantRow("/").getAttribute("data-tick"), "half");
    await grantRow("/").click();
    // Under a chosen "/", the folder is ticked and locked; the count is one.
    assert.equal(await grantRow(root).getAttribute("data-tick"), "ticked");
    assert.ok(await grantRow(root).locator("input").isDisabled());
    assert.equal(await A.page.getByTestId("grant-confirm").textContent(), "Share (1)");
    await shot(A, "owner-dialog");
    await grantRow("/").click();
    await grantRow(root).click();
    await A.page.getByTestId("grant-confirm").click();
    await dialog().waitFor({ state: "detached", timeout: UI_MS });
    await waitFor("no longer on top", async () => (await windowState()).alwaysOnTop === false, UI_MS);

    await B.page.getByTestId("explorer").waitFor({ timeout: UI_MS });
    assert.equal(await B.page.getByTestId("explorer-body").textContent(), "Select a folder");
    await A.page.getByTestId(`shared-banner-${B.id}`).waitFor({ timeout: UI_MS });
  });

  test("the visitor lists the tree, keeps history, and shows peer names as text", async () => {
    const node = B.page.locator(`[data-testid="tree-node"][data-path="${root}"]`);
    await node.waitFor({ timeout: UI_MS });
    await node.click();
    const entry = (name) => B.page.locator(`[data-testid="entry"][data-name="${name.replaceAll('"', '\\"')}"]`);
    await entry("docs").waitFor({ timeout: UI_MS });
    const names = await B.page.getByTestId("entry").evaluateAll((els) => els.map((e) => e.dataset.name));
    assert.deepEqual(names.slice(0, 2), ["docs", "many"]);
    for (const name of HOSTILE) {
      assert.ok(names.includes(name), name);
      assert.equal(await entry(name).locator(".entry-name").textContent(), name);
    }
    assert.equal(await B.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await B.page.locator('[data-testid="explorer"] img[src="x"]').count(), 0);
    // Long and reversed names stay inside their cards.
    const overflow = await B.page.getByTestId("explorer-grid").evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(overflow <= 0, `the grid scrolls sideways by ${overflow} px`);

    await entry("docs").dblclick();
    await entry("inner").waitFor({ timeout: UI_MS });
    assert.deepEqual(await B.page.locator('[data-testid="explorer-address"] button').allTextContents(), ["Authorized folders", root, "docs"]);
    await B.page.getByTestId("explorer-back").click();
    await entry("docs").waitFor({ timeout: UI_MS });
    await B.page.getByTestId("explorer-forward").click();
    await entry("inner").waitFor({ timeout: UI_MS });
    await B.page.locator('[data-testid="explorer-address"] button').nth(1).click();
    await entry("many").waitFor({ timeout: UI_MS });

    // Selection: click, control-click, shift-click, select all.
    await entry("docs").click();
    await entry("photo.png").click({ modifiers: ["Shift"] });
    const selected = await B.page.locator('[data-testid="entry"][aria-selected="true"]').count();
    assert.ok(selected >= 3, `range selected ${selected}`);
    assert.match(await B.page.getByTestId("explorer-footer").textContent(), /selected$/);
    await B.page.getByTestId("select-all").click();
    assert.equal(await B.page.locator('[data-testid="entry"][aria-selected="true"]').count(), names.length);
    await B.page.getByTestId("select-all").click();
    assert.equal(await B.page.locator('[data-testid="entry"][aria-selected="true"]').count(), 0);
  });

  test("an image previews and a video is offered by range, both through the visitor's own proxy", async () => {
    const img = B.page.locator('[data-testid="entry"][data-name="photo.png"] [data-testid="card-image"]');
    await img.waitFor({ timeout: UI_MS });
    await waitFor("image painted", () => img.evaluate((el) => el.complete && el.naturalWidth === 2), UI_MS);
    const imgUrl = new URL(await img.getAttribute("src"));
    assert.equal(imgUrl.hostname, "127.0.0.1");

    const video = B.page.locator('[data-testid="entry"][data-name="clip.webm"] [data-testid="card-video"]');
    const fallback = B.page.locator('[data-testid="entry"][data-name="clip.webm"] .kind-video');
    // The bytes are no real video: the card may fall back to its icon, but
    // the address came from the core, and the proxy answers ranges.
    await waitFor("video card", async () => (await video.count()) + (await fallback.count()), UI_MS);
    const src = (await video.count()) ? await video.getAttribute("src") : await callFromPage(B.page, "remote_access_preview_url", { peerId: A.id, path: join(root, "clip.webm") });
    if (await video.count()) assert.equal(await video.getAttribute("preload"), "metadata");
    const url = new URL(src);
    const part = await rig.net.request(2, { port: PEER_PORT, path: url.pathname + url.search, headers: { Host: `127.0.0.1:${PEER_PORT}`, Range: "bytes=100-199" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers["content-range"], `bytes 100-199/${64 * 1024}`);
    await shot(B, "explorer-grid");
    await B.page.getByTestId("view-list").click();
    await B.page.getByTestId("explorer-list").waitFor();
    await shot(B, "explorer-list");
    await B.page.getByTestId("view-grid").click();
  });

  test("a folder of 2,000 entries builds its grid lazily", async () => {
    const entry = (name) => B.page.locator(`[data-testid="entry"][data-name="${name}"]`);
    await entry("many").dblclick();
    await entry("f0000.txt").waitFor({ timeout: UI_MS });
    const grid = B.page.getByTestId("explorer-grid");
    // Cards come in steps of 60; a grid that is not yet full gets its next step at once.
    const built = Number(await grid.getAttribute("data-built"));
    assert.ok(built % 60 === 0 && built < 2000, `built ${built}`);
    assert.equal(await B.page.getByTestId("entry").count(), built);
    assert.match(await B.page.getByTestId("explorer-footer").textContent(), /^2000 items/);
    await grid.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await waitFor("more cards", async () => Number(await grid.getAttribute("data-built")) > built, UI_MS, 50);
    await B.page.getByTestId("view-list").click();
    await entry("f1999.txt").waitFor({ timeout: UI_MS });
    await B.page.getByTestId("view-grid").click();
    await B.page.getByTestId("explorer-back").click();
    await entry("docs").waitFor({ timeout: UI_MS });
  });

  // Known only once the core answers: these skip themselves without the download commands.
  const needsDownloads = (t) => {
    if (!hasDownloadCommands) t.skip("the download commands are not in this core");
    return !hasDownloadCommands;
  };

  test("a download shows in the dock and the owner's panel, with pause on each side and cancel reaching both", async (t) => {
    if (needsDownloads(t)) return;
    const card = B.page.locator('[data-testid="entry"][data-name="big.bin"]');
    await card.click({ button: "right" });
    await B.page.getByTestId("menu-download").click();
    await waitFor("badge", async () => (await B.page.getByTestId("task-badge").count()) && (await B.page.getByTestId("task-badge").textContent()) === "1", UI_MS);
    await B.page.getByTestId("task-dock-trigger").click();
    const task = B.page.locator('[data-testid^="task-"][data-status]').first();
    await task.waitFor({ timeout: UI_MS });

    await (await deviceRow(A, B)).click();
    await A.page.getByTestId("chat-action-shared").click();
    await A.page.getByTestId("shared-panel").waitFor({ timeout: UI_MS });
    const row = A.page.locator('[data-testid^="shared-dl-"][data-status]').first();
    await row.waitFor({ timeout: UI_MS });
    await shot(A, "shared-panel-downloads");

    const status = (loc, want) => waitFor(`status ${want}`, async () => (await loc.getAttribute("data-status")) === want, UI_MS);
    // Each side's pause is its own: the owner holds its body back, the
    // visitor stops reading; neither side's status names the other's pause.
    await row.getByTestId("shared-dl-pause").click();
    await status(row, "paused");
    await row.getByTestId("shared-dl-resume").click();
    await status(row, "downloading");
    await task.getByTestId("task-pause").click();
    await status(task, "paused");
    await task.getByTestId("task-resume").click();
    await status(task, "downloading");
    await task.getByTestId("task-cancel").click();
    await status(task, "canceled");
    await status(row, "canceled");
    await task.getByTestId("task-remove").click();
    assert.equal(await B.page.locator('[data-testid^="task-"][data-status]').count(), 0);
    await B.page.keyboard.press("Escape");
    await A.page.getByTestId("shared-back").click();
  });

  test("a zip of a selection lands in the receive folder and opens", async (t) => {
    if (needsDownloads(t)) return;
    const entry = (name) => B.page.locator(`[data-testid="entry"][data-name="${name}"]`);
    await entry("docs").click();
    await entry("notes.txt").click({ modifiers: ["Control"] });
    await B.page.getByTestId("download-selected").click();
    await B.page.getByTestId("toast").filter({ hasText: "Downloaded as archive" }).waitFor({ timeout: 30_000 });
    const folder = (await callFromPage(B.page, "get_config")).downloadDir;
    const zips = [];
    const walk = (d) => {
      for (const e of readdirSync(d, { withFileTypes: true })) {
        if (e.isDirectory()) walk(join(d, e.name));
        else if (e.name.endsWith(".zip")) zips.push(join(d, e.name));
      }
    };
    walk(folder);
    assert.equal(zips.length, 1);
    const names = readZip(zips[0], mkdtempSync(join(base, "unzip-"))).map((e) => e.name).sort();
    assert.ok(names.some((n) => n.endsWith("notes.txt")) && names.some((n) => n.endsWith("a.txt")), JSON.stringify(names));
  });

  test("the owner's shared panel shows the visitor's roots and what it browsed", async () => {
    await (await deviceRow(A, B)).click();
    await A.page.getByTestId("chat-action-shared").click();
    const panel = A.page.getByTestId("shared-panel");
    await panel.waitFor({ timeout: UI_MS });
    assert.deepEqual(await panel.getByTestId("root-chip").allTextContents(), ["shared"]);
    await panel.getByTestId("activity-group").first().waitFor({ timeout: UI_MS });
    assert.ok(Number(await panel.getByTestId("fig-operations").textContent()) > 0);
    await shot(A, "shared-panel");
    await panel.getByTestId("shared-back").click();
    await A.page.getByTestId("chat-panel").waitFor();
  });

  test("a disconnect from the owner's banner returns the visitor to the conversation", async () => {
    await A.page.getByTestId(`shared-banner-${B.id}`).getByTestId("shared-banner-stop").click();
    await B.page.getByTestId("chat-panel").waitFor({ timeout: UI_MS });
    await A.page.getByTestId(`shared-banner-${B.id}`).waitFor({ state: "detached", timeout: UI_MS });
    assert.equal(await B.page.getByTestId("remote-page").count(), 0);
  });

  test("an unanswered request times out on the visitor and brings it back to the chat", async () => {
    // The owner's window is away, so nothing declines on its side.
    const ownerUrl = A.page.url();
    await A.page.goto("about:blank");
    try {
      await openRemoteFromSidebar();
      await B.page.getByTestId("toast").filter({ hasText: "Request timed out" }).waitFor({ timeout: 40_000 });
      await B.page.getByTestId("chat-panel").waitFor({ timeout: UI_MS });
      assert.equal(await B.page.getByTestId("remote-page").count(), 0);
    } finally {
      await A.page.goto(ownerUrl);
      await A.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    }
  });

  test("the owner's dialog declines by itself after 30 s and the visitor sees the denial", async () => {
    // Asked from the visitor's core alone, so no deadline of its page races the owner's.
    await callFromPage(B.page, "start_remote_access", { peerId: A.id });
    await dialog().waitFor({ timeout: UI_MS });
    await dialog().waitFor({ state: "detached", timeout: 40_000 });
    await B.page.getByTestId("toast").filter({ hasText: "declined" }).waitFor({ timeout: UI_MS });
  });

  test("removing trust ends both views; a window the user pinned stays pinned after the alert", async () => {
    await pinButton().click();
    await waitFor("pinned", async () => (await windowState()).alwaysOnTop === true, UI_MS);
    await openRemoteFromSidebar();
    await dialog().waitFor({ timeout: UI_MS });
    await expandTo(root);
    await grantRow(root).click();
    await A.page.getByTestId("grant-confirm").click();
    await B.page.getByTestId("explorer").waitFor({ timeout: UI_MS });
    await A.page.getByTestId(`shared-banner-${B.id}`).waitFor({ timeout: UI_MS });
    assert.equal((await windowState()).alwaysOnTop, true);
    assert.equal(await pinButton().getAttribute("aria-pressed"), "true");

    await callFromPage(A.page, "set_trust_level", { peerId: B.id, nickname: B.name, level: 0 });
    await B.page.getByTestId("chat-panel").waitFor({ timeout: UI_MS });
    await A.page.getByTestId(`shared-banner-${B.id}`).waitFor({ state: "detached", timeout: UI_MS });
    assert.deepEqual(A.problems, []);
    assert.deepEqual(B.problems, []);
  });
});
