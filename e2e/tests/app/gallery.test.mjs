// A gallery of the message look: one conversation on A holding every kind
// of bubble and card (texts in their forms, pictures, video, audio, a text
// file, a rich note, transfer cards of every size tier in their states, a
// batch and a text waiting for a device that went offline), kept as
// screenshots in the light and the dark theme, whole and section by section.
//
// Transfers are held in their states cheaply: A's outgoing link is slowed
// down, so that sends can be paused or have their source cut short (they
// fail) while under way; then B falls silent to A (its announcements are
// dropped, it is not stopped), so that A holds a text for it, while B's own
// slowed uploads keep arriving on A as the cards in transfer.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig, isDark } from "../../lib/app.mjs";
import { makeFile, sleep, sparseFile, waitFor } from "../../lib/files.mjs";
import { pngFile } from "./bubbles.fixtures.mjs";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 20_000;

const tc = (net, host, args, check = true) => net.run(host, "tc", args, { check });

// Host `host` stops announcing itself: its discovery datagrams go to a class
// whose queue holds nothing; everything else leaves at `rate`.
function silenceAnnouncements(net, host, rate) {
  tc(net, host, ["qdisc", "add", "dev", "eth0", "root", "handle", "1:", "htb", "default", "10"]);
  tc(net, host, ["class", "add", "dev", "eth0", "parent", "1:", "classid", "1:10", "htb", "rate", rate]);
  tc(net, host, ["class", "add", "dev", "eth0", "parent", "1:", "classid", "1:20", "htb", "rate", "1kbit"]);
  tc(net, host, ["qdisc", "add", "dev", "eth0", "parent", "1:20", "handle", "20:", "pfifo", "limit", "0"]);
  tc(net, host, ["filter", "add", "dev", "eth0", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
    "match", "ip", "protocol", "17", "0xff", "match", "ip", "dport", "47810", "0xffff", "flowid", "1:20"]);
}

// A second of a two-tone chime, 16-bit mono PCM.
function wavFile(dir, name) {
  const rate = 8000;
  const n = rate;
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const f = i < n / 2 ? 660 : 880;
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * f * i) / rate) * 9000), i * 2);
  }
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write("WAVEfmt ", 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(data.length, 40);
  const path = join(dir, name);
  writeFileSync(path, Buffer.concat([h, data]));
  return path;
}

// A short WebM clip recorded from a canvas in the page itself.
async function webmFile(page, dir, name) {
  const b64 = await page.evaluate(async () => {
    const c = document.createElement("canvas");
    c.width = 320;
    c.height = 180;
    const g = c.getContext("2d");
    const stream = c.captureStream(25);
    const rec = new MediaRecorder(stream, { mimeType: "video/webm" });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((r) => (rec.onstop = r));
    rec.start();
    const t0 = performance.now();
    await new Promise((resolve) => {
      const draw = () => {
        const t = (performance.now() - t0) / 1000;
        const grad = g.createLinearGradient(0, 0, 320, 180);
        grad.addColorStop(0, "#2f7bff");
        grad.addColorStop(1, "#06b6d4");
        g.fillStyle = grad;
        g.fillRect(0, 0, 320, 180);
        g.fillStyle = "#fff";
        g.beginPath();
        g.arc(40 + t * 200, 90, 24, 0, Math.PI * 2);
        g.fill();
        if (t < 1.2) requestAnimationFrame(draw);
        else resolve();
      };
      draw();
    });
    rec.stop();
    await stopped;
    const buf = await new Blob(parts, { type: "video/webm" }).arrayBuffer();
    let s = "";
    const bytes = new Uint8Array(buf);
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  });
  const path = join(dir, name);
  writeFileSync(path, Buffer.from(b64, "base64"));
  return path;
}

describe("conversation gallery", () => {
  const rig = deviceRig();
  let net;
  let A;
  let B;
  const src = mkdtempSync(join(tmpdir(), "corvane-e2e-gallery-"));
  // Section name → message id on A.
  const sections = new Map();

  before(async () => {
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS });
    net = rig.net;
    await A.page.getByTestId(`device-row-${B.id}`).click();
    await A.page.getByTestId("chat-panel").waitFor();
  });
  after(async () => {
    tc(net, 1, ["qdisc", "del", "dev", "eth0", "root"], false);
    tc(net, 2, ["qdisc", "del", "dev", "eth0", "root"], false);
    await rig.stop();
    rmSync(src, { recursive: true, force: true });
  });

  const row = (id) => A.page.locator(`[data-message-ids~="${id}"]`).first();
  const textTo = async (from, to, text, rich = false) => (await callFromPage(from.page, "send_text", { peerId: to.id, text, rich })).id;
  const filesTo = async (paths) => (await callFromPage(A.page, "send_files", { peerId: B.id, paths })).map((m) => m.id);
  const waitRow = (id) => row(id).waitFor({ state: "attached", timeout: ARRIVAL_MS });

  test("fills one conversation with every kind of message", { timeout: 280_000 }, async () => {
    // Texts, both ways.
    await textTo(B, A, "Morning! The build from last night is on the share, see https://example.invalid/builds.");
    await rowFor(A, "Morning!");
    sections.set("plain", await idOfRow(A, "Morning!"));
    await textTo(B, A, "## Release notes\n- [x] **faster** chunked uploads\n- [ ] dark theme polish\n> ship it on Friday");
    await rowFor(A, "Release notes");
    sections.set("markdown", await idOfRow(A, "Release notes"));
    sections.set(
      "rich",
      await textTo(
        A,
        B,
        '<div data-corvane-rich="1"><h2>Meeting summary</h2><p>Decisions of <b>Tuesday</b>:</p><ul><li>move the demo to <i>Thursday</i></li><li>keep the <code>v2</code> format</li></ul><blockquote>Notes by Alder</blockquote></div>',
        true,
      ),
    );
    sections.set(
      "long",
      await textTo(
        A,
        B,
        Array.from({ length: 14 }, (_, i) => `${i + 1}. A long message keeps going so that it is clamped and shows its counter and actions.`).join("\n"),
      ),
    );

    // Media and previews.
    const [image] = await filesTo([pngFile(src, "harbour.png", 640, 400)]);
    sections.set("image", image);
    const [video] = await filesTo([await webmFile(A.page, src, "clip.webm")]);
    sections.set("video", video);
    const [audio] = await filesTo([wavFile(src, "chime.wav")]);
    sections.set("audio", audio);
    const txt = join(src, "todo.txt");
    writeFileSync(txt, ["Buy cables", "Label the switch ports", "", "Update firmware", "Back up the NAS", "Renew the certificate", "Call the ISP"].join("\n"));
    sections.set("textfile", (await filesTo([txt]))[0]);
    const note = join(src, "Rich text-7.html");
    writeFileSync(
      note,
      '<!doctype html><html><body><div data-corvane-rich="1"><h3>Trip checklist</h3><ul><li>passports</li><li>chargers</li></ul><p>Leave at <b>7:30</b>.</p></div></body></html>',
    );
    sections.set("richnote", (await filesTo([note]))[0]);

    // Small and medium files that finish, and a batch.
    sections.set("small-done", (await filesTo([makeFile(src, "quarterly-report.pdf", 3 * MiB)]))[0]);
    const batchDir = mkdtempSync(join(src, "batch-"));
    const batchFiles = [
      pngFile(batchDir, "shot-1.png", 320, 200),
      pngFile(batchDir, "shot-2.png", 200, 320),
      pngFile(batchDir, "shot-3.png", 300, 300),
      makeFile(batchDir, "notes.docx", 40_000),
      makeFile(batchDir, "budget.xlsx", 60_000),
      makeFile(batchDir, "slides.pptx", 90_000),
    ];
    sections.set("batch", (await filesTo(batchFiles))[0]);
    sections.set("medium-done", (await filesTo([sparseFile(src, "disk-image.iso", 120 * MiB)]))[0]);
    sections.set("large-done", (await filesTo([sparseFile(src, "archive-2025.tar", GiB + 64 * MiB)]))[0]);
    for (const key of ["image", "video", "audio", "textfile", "richnote", "small-done", "medium-done"])
      await waitFor(`${key} done`, async () => (await messageStatus(sections.get(key))) === "done", 60_000);
    await waitFor("large done", async () => (await messageStatus(sections.get("large-done"))) === "done", 150_000);

    // From here on A's uploads crawl: what starts now stays in transfer.
    tc(net, 1, ["qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "6mbit", "burst", "256kb", "latency", "400ms"]);
    const smallFail = makeFile(src, "draft-v3.psd", 40 * MiB);
    sections.set("small-failed", (await filesTo([smallFail]))[0]);
    const largeFail = sparseFile(src, "vm-snapshot.qcow2", GiB + 300 * MiB);
    sections.set("large-failed", (await filesTo([largeFail]))[0]);
    await sleep(2500);
    truncateSync(smallFail, 512 * 1024);
    truncateSync(largeFail, 512 * 1024);
    await waitFor("failed sends", async () => (await messageStatus(sections.get("small-failed"))) === "failed" && (await messageStatus(sections.get("large-failed"))) === "failed", 60_000);

    sections.set("medium-paused", (await filesTo([sparseFile(src, "raw-footage.zip", 400 * MiB)]))[0]);
    sections.set("large-paused", (await filesTo([sparseFile(src, "backup-full.img", 2 * GiB)]))[0]);
    await sleep(3000);
    for (const key of ["medium-paused", "large-paused"]) await callFromPage(A.page, "set_send_paused", { id: sections.get(key), paused: true });
    await waitFor("paused sends", async () => (await messageStatus(sections.get("medium-paused"))) === "paused" && (await messageStatus(sections.get("large-paused"))) === "paused", 30_000);

    // B falls silent for A (its announcements no longer arrive) and its own
    // uploads crawl: A holds a text for it, and B's files keep arriving.
    silenceAnnouncements(net, 2, "20mbit");
    await A.page.locator(".chat-panel.offline").waitFor({ timeout: 30_000 });
    sections.set("pending", await textTo(A, B, "Call me when you are back online."));
    await waitFor("pending text", async () => (await messageStatus(sections.get("pending"))) === "pending", 10_000);
    const incoming = async (name, size) => {
      const [m] = await callFromPage(B.page, "send_files", { peerId: A.id, paths: [sparseFile(src, name, size)] });
      await waitFor(`${name} arriving`, async () => (await messageStatus(m.id)) === "receiving", ARRIVAL_MS);
      return m.id;
    };
    sections.set("medium-receiving", await incoming("dataset.csv.gz", 120 * MiB));
    sections.set("large-receiving", await incoming("game-assets.pak", GiB + 500 * MiB));
    // Long enough for a few chunks to land, so that the cards show progress.
    await sleep(8000);

    for (const [key, id] of sections) if (key !== "batch") await waitRow(id);
    assert.equal(await A.page.getByTestId("batch-card").count(), 1);
  });

  test("keeps screenshots of it in both themes", { timeout: 120_000 }, async () => {
    assert.ok(sections.size > 0, "the conversation was built");
    for (const scheme of ["light", "dark"]) {
      await A.page.emulateMedia({ colorScheme: scheme });
      await waitFor(`${scheme} theme`, async () => (await isDark(A.page)) === (scheme === "dark"), 5_000);
      await A.page.mouse.move(0, 0);
      for (const [key, id] of sections) {
        const target = key === "batch" ? A.page.getByTestId("batch-card").first() : row(id);
        await target.scrollIntoViewIfNeeded();
        await saveScreenshot(target, `conversation-${scheme}-${key}.png`, { animations: "disabled" });
      }
      // The footer's counter and actions show while the pointer is over it.
      const long = row(sections.get("long"));
      await long.scrollIntoViewIfNeeded();
      await long.getByTestId("text-bubble").hover();
      await saveScreenshot(long, `conversation-${scheme}-long-hover.png`, { animations: "disabled" });
      await A.page.mouse.move(0, 0);
      // The whole conversation: the window as tall as its stream.
      const stream = A.page.getByTestId("chat-stream");
      const extra = await stream.evaluate((el) => el.scrollHeight - el.clientHeight);
      const base = A.page.viewportSize();
      await A.page.setViewportSize({ width: base.width, height: Math.min(9000, base.height + extra + 40) });
      await sleep(400);
      await stream.evaluate((el) => (el.scrollTop = 0));
      await saveScreenshot(A.page, `conversation-${scheme}.png`, { animations: "disabled" });
      await A.page.setViewportSize(base);
    }
    await A.page.emulateMedia({ colorScheme: "light" });
    assert.deepEqual(
      A.problems.filter((p) => !/Failed to load resource|fetch_link_preview/.test(p)),
      [],
    );
  });

  async function rowFor(side, text) {
    await side.page.getByTestId("message-row").filter({ hasText: text }).first().waitFor({ state: "attached", timeout: ARRIVAL_MS });
  }
  async function idOfRow(side, text) {
    return side.page.getByTestId("message-row").filter({ hasText: text }).first().getAttribute("data-message-ids");
  }
  async function messageStatus(id) {
    const all = await callFromPage(A.page, "get_history");
    return all.find((m) => m.id === id)?.status ?? null;
  }
});
