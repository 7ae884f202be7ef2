// Backups across real instances, each in a namespace host of its own: an
// export taken from a device that received texts and a file, imported into
// fresh devices ("replace", then "merge" into one with its own history), and
// imports of a large archive cut short by SIGKILL, after which the device
// starts with its old data or the new, never a mix.
//
// CORVANE_E2E_BACKUP_MIB sets the size of the large received file
// (default 1024).

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage, recordEvents } from "../lib/app.mjs";
import { filesBelow, makeFile, sha256, sleep, waitFor } from "../lib/files.mjs";

const MiB = 1 << 20;
const LARGE_MIB = Number(process.env.CORVANE_E2E_BACKUP_MIB ?? 1024);

describe("backups across instances", () => {
  let work;
  let net;
  const instances = [];
  const sides = [];

  before(() => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-backup-"));
    net = createNetwork(2);
  });
  after(async () => {
    for (const inst of instances) await inst.stop().catch(() => {});
    net?.down();
    rmSync(work, { recursive: true, force: true });
  });

  // A device on `host` whose data and receive folders outlive its instances.
  function side(host, nickname) {
    const d = { host, nickname, dataDir: mkdtempSync(join(work, `data-${nickname}-`)), folder: mkdtempSync(join(work, `in-${nickname}-`)) };
    sides.push(d);
    d.start = async () => {
      const inst = await startInstance({ bin: defaultBinary(), network: net, host, dataDir: d.dataDir });
      instances.push(inst);
      // The instance's stop closes its browsers: each start launches one.
      const { page, context } = await openMainPage(inst, { browser: await inst.launchBrowser() });
      Object.assign(d, { inst, page, context });
      d.call = (cmd, args = {}) => callFromPage(page, cmd, args);
      d.self = await d.call("start_app", { nickname, downloadDir: d.folder });
      return d;
    };
    d.stop = async () => {
      await d.context.close().catch(() => {});
      await d.inst.stop();
    };
    d.restart = async () => {
      await d.stop();
      return d.start();
    };
    d.kill = async () => {
      const ended = await d.inst.kill("SIGKILL");
      assert.equal(ended.signal, "SIGKILL");
      await d.context.close().catch(() => {});
    };
    d.history = async (peerId) => (await d.call("get_history_page", { peerId, limit: 1_000_000 })).messages.map((m) => m.id).sort();
    d.received = () => filesBelow(d.folder);
    return d;
  }

  const hears = (d, other) => waitFor(`${d.nickname} hears ${other.nickname}`, async () => (await d.call("get_peers")).some((p) => p.id === other.self.id && p.port > 0), 20_000);
  const localStorage = { "corvane.theme": "dark", "corvane.lang": "en" };

  let alder;
  let birch;
  let archive;
  let birchHistory;
  let receivedSha;

  test("an export holds the history, notes, trust and received files, with progress", { timeout: 120_000 }, async () => {
    alder = await side(1, "Alder").start();
    birch = await side(2, "Birch").start();
    await hears(alder, birch);
    for (const text of ["one", "two", "three"]) await alder.call("send_text", { peerId: birch.self.id, text });
    const file = makeFile(work, "photo.bin", 3 * MiB + 17);
    await alder.call("send_files", { peerId: birch.self.id, paths: [file] });
    await waitFor("Birch has the file", async () => birch.received().length === 1 && (await birch.history(alder.self.id)).length === 4, 30_000);
    await waitFor("the file is done", async () => (await birch.call("get_history_page", { peerId: alder.self.id, limit: 10 })).messages.every((m) => m.kind !== "file" || m.status === "done"), 30_000);
    receivedSha = await sha256(join(birch.folder, birch.received()[0]));
    await birch.call("create_note", { title: "plan", content: "take the backup", color: "yellow", source: "manual" });
    await birch.call("set_trust_level", { peerId: alder.self.id, nickname: "Alder", level: 1 });
    birchHistory = await birch.history(alder.self.id);

    await recordEvents(birch.page, ["backup://progress"]);
    archive = join(work, "birch.corvane.zip");
    const result = await birch.call("export_data", { target: archive, options: { includeHistory: true, includeNotes: true, includeTrust: true, includeFiles: true }, localStorage });
    assert.equal(result.path, archive);
    assert.equal(result.messages, 4);
    assert.equal(result.files, 1);
    assert.equal(result.fileBytes, 3 * MiB + 17);
    assert.ok(result.bytes > 3 * MiB);
    const progress = await waitFor("the last progress", async () => {
      const events = await birch.page.evaluate(() => window.__events);
      const last = events.at(-1)?.payload;
      return last && last.transferred === last.total ? events : null;
    }, 10_000);
    assert.ok(progress.every((e) => e.payload.stage === "export"));

    const preview = await birch.call("preview_import", { path: archive });
    assert.equal(preview.deviceId, birch.self.id);
    assert.equal(preview.deviceName, "Birch");
    assert.equal(preview.encrypted, false);
    assert.deepEqual([preview.messages, preview.notes, preview.files, preview.localStorageKeys], [4, 1, 1, 2]);
    await birch.stop();
  });

  test("a replace import into a fresh device restores everything after a restart", { timeout: 120_000 }, async () => {
    const cedar = await side(2, "Cedar").start();
    const result = await cedar.call("import_data", { path: archive, password: null, mode: "replace", localStorage: { "corvane.mine": "1" } });
    assert.equal(result.mode, "replace");
    assert.deepEqual([result.messages, result.notes, result.trusted, result.files, result.skippedFiles], [4, 1, 1, 1, 0]);
    assert.equal(result.hasLocalStorage, true);
    assert.deepEqual(result.localStorage, localStorage);
    const backups = await cedar.call("list_backups");
    assert.deepEqual(backups.map((b) => b.path), [result.backupPath]);

    await cedar.restart();
    assert.deepEqual(await cedar.history(alder.self.id), birchHistory);
    assert.deepEqual((await cedar.call("get_notes")).map((n) => n.title), ["plan"]);
    assert.deepEqual((await cedar.call("get_trusted_peers")).map((p) => [p.id, p.level]), [[alder.self.id, 1]]);
    assert.deepEqual(cedar.received(), birch.received());
    assert.equal(await sha256(join(cedar.folder, cedar.received()[0])), receivedSha);
    const usage = await cedar.call("data_usage");
    assert.deepEqual([usage.messages, usage.notes, usage.trusted, usage.files, usage.fileBytes], [4, 1, 1, 1, 3 * MiB + 17]);
    await cedar.stop();
  });

  test("a merge into a device with its own history keeps both, without duplicates", { timeout: 120_000 }, async () => {
    const dogwood = await side(2, "Dogwood").start();
    await hears(alder, dogwood);
    const own = await alder.call("send_text", { peerId: dogwood.self.id, text: "to Dogwood" });
    await waitFor("Dogwood has its own text", async () => (await dogwood.history(alder.self.id)).length === 1, 20_000);
    await dogwood.call("create_note", { title: "own", content: "mine", color: "blue", source: "manual" });

    const first = await dogwood.call("import_data", { path: archive, password: null, mode: "merge", localStorage: {} });
    assert.deepEqual([first.mode, first.messages, first.notes, first.files, first.skippedFiles], ["merge", 4, 1, 1, 0]);
    const again = await dogwood.call("import_data", { path: archive, password: null, mode: "merge", localStorage: {} });
    assert.deepEqual([again.messages, again.notes, again.trusted, again.files, again.skippedFiles], [0, 0, 0, 0, 1]);

    await dogwood.restart();
    assert.deepEqual(await dogwood.history(alder.self.id), [...birchHistory, own.id].sort());
    assert.deepEqual((await dogwood.call("get_notes")).map((n) => n.title).sort(), ["own", "plan"]);
    assert.deepEqual(dogwood.received(), birch.received());
    await dogwood.stop();
  });

  test("a SIGKILL during a large import leaves the old data or the new", { timeout: 900_000 }, async () => {
    // Birch again, now with a large received file, exports once more.
    makeFile(birch.folder, "large.bin", LARGE_MIB * MiB);
    await birch.start();
    const large = join(work, "large.corvane.zip");
    await birch.call("export_data", { target: large, options: {}, localStorage: {} });
    const newFiles = birch.received();
    await birch.stop();

    const elm = side(2, "Elm");
    await elm.start();
    await hears(alder, elm);
    await alder.call("send_text", { peerId: elm.self.id, text: "old data" });
    await waitFor("Elm has its text", async () => (await elm.history(alder.self.id)).length === 1, 20_000);
    const oldHistory = await elm.history(alder.self.id);
    const oldFiles = elm.received();

    // Where in the import each kill falls: early and late in the checking of
    // the entries, and as soon as the commit marker shows.
    for (const at of [0.2, 0.9, "marker"]) {
      await recordEvents(elm.page, ["backup://progress"]);
      const running = elm.call("import_data", { path: large, password: null, mode: "replace", localStorage: {} }).catch((e) => e);
      if (at === "marker") {
        const marker = join(elm.dataDir, "import-pending");
        const deadline = Date.now() + 600_000;
        while (!existsSync(marker) && Date.now() < deadline) {
          const done = await Promise.race([running.then(() => true), sleep(1).then(() => false)]);
          if (done) break;
        }
      } else {
        await waitFor(`progress ${at}`, async () => {
          const events = await elm.page.evaluate(() => window.__events);
          const last = events.at(-1)?.payload;
          return last && last.transferred >= at * last.total;
        }, 600_000, 20);
      }
      await elm.kill();
      await elm.start();

      const history = await elm.history(alder.self.id);
      const files = elm.received();
      const isOld = JSON.stringify(history) === JSON.stringify(oldHistory);
      const isNew = JSON.stringify(history) === JSON.stringify(birchHistory);
      assert.ok(isOld || isNew, `history after the kill at ${at}: ${JSON.stringify(history)}`);
      if (isOld) assert.deepEqual(files, oldFiles, `files after the kill at ${at}`);
      else assert.deepEqual(files, [...new Set([...oldFiles, ...newFiles])].sort(), `files after the kill at ${at}`);
      // Nothing staged is left behind, in either folder.
      assert.ok(!existsSync(join(elm.dataDir, "import-staging")), "staging left in the data folder");
      assert.ok(!readdirSync(elm.folder).some((n) => n.startsWith(".corvane-import-")), "staging left in the receive folder");
      if (isNew) {
        const big = files.find((f) => f.endsWith("large.bin"));
        assert.ok(big);
        break;  // the data is new now: a further kill could only tell new from new
      }
    }
    await elm.stop();
  });
});
