// Updates passed between devices: three devices publish builds 0.1.170,
// 0.1.171 and 0.1.172 from beside their executables; the fourth trusts the
// first two fully and the third only by hand. Its check offers 0.1.171;
// offers it did not check, an installer whose bytes differ from the
// manifest, a download cut off midway and a full disk each leave its
// executable untouched; then the about section of its settings page
// installs 0.1.171, and the same process comes back as that build on the
// same data.
//
// The builds are the tested executable with its version text rewritten,
// which is what a build under another version differs in.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { createNetwork, defaultBinary, startInstance } from "../../lib/instance.mjs";
import { callFromPage, callResult, completeSetup, openMainPage, receiveFolder, recordEvents } from "../../lib/app.mjs";
import { waitFor } from "../../lib/files.mjs";

const RUNNING = "0.1.169";
const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");

// The executable as a build of `version` (same length as the running one).
function buildOf(bin, version) {
  const bytes = readFileSync(bin);
  const from = Buffer.from(RUNNING);
  const to = Buffer.from(version);
  let at = bytes.indexOf(from);
  assert.notEqual(at, -1, "the executable carries its version text");
  for (; at !== -1; at = bytes.indexOf(from, at + to.length)) to.copy(bytes, at);
  return bytes;
}

// A program folder beside the tested binary (one file system, so links
// work): the executable, and what it publishes at start.
function programFolder(work, name, bin, manifest, build) {
  const dir = join(work, name);
  mkdirSync(dir);
  const exe = join(dir, "corvane");
  try {
    linkSync(bin, exe);
  } catch {
    copyFileSync(bin, exe);
    chmodSync(exe, 0o755);
  }
  if (manifest) writeFileSync(join(dir, "pc-update.json"), JSON.stringify(manifest));
  if (build) writeFileSync(join(dir, manifest.exe_url), build);
  return exe;
}

function manifestFor(version, build, notes, extra = {}) {
  const name = `corvane-${version}`;
  return { version, exe_url: name, exeUrl: name, sha256: digest(build), releaseNotes: notes, ...extra };
}

describe("updates between devices", () => {
  const bin = defaultBinary();
  let work;
  let net;
  const insts = [];
  let publishers;
  let checker;
  let checkerExe;
  const oldBytes = () => readFileSync(checkerExe);
  let original;
  let build171;
  let disk;

  before(async () => {
    work = mkdtempSync(join(dirname(bin), "update-e2e-"));
    original = readFileSync(bin);
    build171 = buildOf(bin, "0.1.171");
    const small = (v) => Buffer.from(`build ${v}`);
    const offers = [
      { name: "P170", manifest: manifestFor("0.1.170", small("0.1.170"), ["older"]), build: small("0.1.170") },
      { name: "P171", manifest: manifestFor("0.1.171", build171, ["faster sending", "fixes"]), build: build171 },
      { name: "P172", manifest: manifestFor("0.1.172", small("0.1.172"), ["not trusted enough"]), build: small("0.1.172") },
    ];
    net = createNetwork(4);
    publishers = [];
    for (let i = 0; i < offers.length; i++) {
      const exe = programFolder(work, `pub${i}`, bin, offers[i].manifest, offers[i].build);
      const inst = await startInstance({ bin: exe, network: net, host: i + 2 });
      insts.push(inst);
      const side = await openMainPage(inst);
      await completeSetup(side.page, { nickname: offers[i].name, folder: receiveFolder() });
      const config = await callFromPage(side.page, "get_config");
      publishers.push({ ...side, inst, id: config.selfId, name: offers[i].name });
    }
    // The checker trusts P170 and P171 fully (paired) and P172 by hand only.
    const dataDir = join(work, "checker-data");
    mkdirSync(dataDir, { mode: 0o700 });
    const levels = [2, 2, 1];
    writeFileSync(
      join(dataDir, "trust.json"),
      JSON.stringify(publishers.map((p, i) => ({ id: p.id, nickname: p.name, level: levels[i], since: 1 }))),
    );
    // The checker's program folder is a small file system of its own, so
    // that it can be filled.
    disk = join(work, "disk");
    mkdirSync(disk);
    const mib = Math.ceil((original.length * 2.5) / (1 << 20)) + 8;
    const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", `size=${mib}m`, "tmpfs", disk], { encoding: "utf8" });
    assert.equal(mounted.status, 0, `mount a tmpfs (root needed): ${mounted.stderr}`);
    checkerExe = programFolder(disk, "checker", bin);
    const inst = await startInstance({ bin: checkerExe, network: net, host: 1, dataDir });
    insts.push(inst);
    const side = await openMainPage(inst);
    await completeSetup(side.page, { nickname: "Checker", folder: receiveFolder() });
    await waitFor(
      "the publishers in the peer table",
      async () => {
        const ids = (await callFromPage(side.page, "get_peers")).map((p) => p.id);
        return publishers.every((p) => ids.includes(p.id));
      },
      20_000,
    );
    checker = { ...side, inst };
  });

  after(async () => {
    for (const inst of insts) await inst.stop();
    net?.down();
    if (disk) spawnSync("umount", [disk]);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("publishing puts the manifest and its build in the share folder", () => {
    const share = join(publishers[1].inst.dataDir, "share");
    assert.deepEqual(readFileSync(join(share, "corvane-0.1.171")), build171);
    assert.equal(JSON.parse(readFileSync(join(share, "pc-update.json"), "utf8")).version, "0.1.171");
  });

  test("the check offers the newest build of a paired device", async () => {
    const offer = await callFromPage(checker.page, "check_update");
    const address = net.address(3);
    assert.equal(offer.version, "0.1.171");
    assert.equal(offer.sha256, digest(build171));
    assert.deepEqual(offer.releaseNotes, ["faster sending", "fixes"]);
    assert.match(offer.downloadUrl, new RegExp(`^http://${address.replaceAll(".", "\\.")}:\\d+/api/share/corvane-0\\.1\\.171$`));
    // P170 pairs with nobody: the newer builds around it are no offer, its
    // own share folder is.
    const own = await callFromPage(publishers[0].page, "check_update");
    assert.equal(own.version, "0.1.170");
    assert.match(own.downloadUrl, /^http:\/\/127\.0\.0\.1:\d+\/api\/share\/corvane-0\.1\.170$/);
  });

  test("offers that are not the one checked are refused before any byte", async () => {
    const offer = await callFromPage(checker.page, "check_update");
    const p172 = await callFromPage(publishers[2].page, "get_self");
    const cases = [
      { name: "another digest", info: { ...offer, sha256: "0".repeat(64) }, error: /no longer offers|不再提供/ },
      { name: "ftp", info: { ...offer, downloadUrl: offer.downloadUrl.replace("http:", "ftp:") }, error: /http/ },
      {
        name: "level-1 device",
        info: { ...offer, version: "0.1.172", downloadUrl: `http://${net.address(4)}:${p172.httpPort}/api/share/corvane-0.1.172` },
        error: /paired|配对/,
      },
    ];
    for (const c of cases) {
      const r = await callResult(checker.page, "install_update", { info: c.info });
      assert.equal(r.ok, false, c.name);
      assert.match(r.error, c.error, c.name);
    }
    assert.deepEqual(oldBytes(), original);
  });

  test("an installer whose bytes differ from its manifest leaves the executable as it was", async () => {
    const offer = await callFromPage(checker.page, "check_update");
    const shared = join(publishers[1].inst.dataDir, "share", "corvane-0.1.171");
    writeFileSync(shared, Buffer.concat([build171.subarray(0, 1 << 20), Buffer.from("tampered")]));
    try {
      const r = await callResult(checker.page, "install_update", { info: offer });
      assert.equal(r.ok, false);
      assert.match(r.error, /checksum|校验/);
    } finally {
      writeFileSync(shared, build171);
    }
    assert.deepEqual(oldBytes(), original);
    assert.deepEqual(readdirSync(dirname(checkerExe)), ["corvane"]);
  });

  test("a download cut off midway leaves the executable as it was", async () => {
    const offer = await callFromPage(checker.page, "check_update");
    // Slow enough to be cut while it runs, then every packet of P171 lost.
    net.limitRate(3, "16mbit");
    await recordEvents(checker.page, ["update-progress"], { window: "cut" });
    try {
      const installing = callResult(checker.page, "install_update", { info: offer });
      await waitFor(
        "bytes arriving",
        () => checker.page.evaluate(() => window.__events.some((e) => e.payload.transferred > 0)),
        60_000,
        50,
      );
      net.run(3, "ip", ["link", "set", "eth0", "down"]);
      const r = await installing;
      assert.equal(r.ok, false);
      assert.match(r.error, /下载中断|interrupted/);
    } finally {
      net.run(3, "ip", ["link", "set", "eth0", "up"]);
      net.run(3, "ip", ["route", "replace", "default", "dev", "eth0"]);
      net.limitRate(3, null);
      await checker.page.evaluate(() => window.__eventSocket.close());
    }
    assert.deepEqual(oldBytes(), original);
    assert.deepEqual(readdirSync(dirname(checkerExe)), ["corvane"]);
  });

  test("a full disk leaves the executable as it was", async () => {
    const offer = await callFromPage(checker.page, "check_update");
    const { bavail, bsize } = statfsSync(disk);
    const filler = join(disk, "filler");
    writeFileSync(filler, Buffer.alloc(Math.max(0, bavail * bsize - Math.floor(build171.length / 2))));
    try {
      const r = await callResult(checker.page, "install_update", { info: offer });
      assert.equal(r.ok, false);
      assert.match(r.error, /无法保存安装包|Cannot save the installer/);
    } finally {
      rmSync(filler);
    }
    assert.deepEqual(oldBytes(), original);
    assert.deepEqual(readdirSync(dirname(checkerExe)), ["corvane"]);
  });

  test("the about section checks, shows the notes and installs in place", async () => {
    const { page, inst } = checker;
    const peer = publishers[1];
    await callFromPage(peer.page, "send_text", { peerId: (await callFromPage(page, "get_config")).selfId, text: "kept", rich: false });
    await waitFor("the message", async () => (await callFromPage(page, "get_history")).length > 0, 15_000);
    const historyBefore = await callFromPage(page, "get_history");
    // P171 may have dropped out of the table while its packets were lost.
    await waitFor("P171's offer", async () => (await callResult(page, "check_update")).value?.version === "0.1.171", 60_000, 500);

    // The restarted process prints its new address on the same output.
    let out = "";
    inst.process.stdout.on("data", (c) => (out += c));

    await page.getByTestId("open-settings").click();
    await page.getByTestId("settings-nav-about").click();
    await page.getByTestId("settings-check-update").click();
    await page.getByTestId("settings-install-update").waitFor({ timeout: 30_000 });
    const notes = await page.getByText("faster sending").textContent();
    assert.match(notes, /faster sending/);
    await recordEvents(page, ["update-progress"]);
    await page.getByTestId("settings-install-update").click();
    await waitFor(
      "the progress line",
      async () => /\d+%|Restarting|重启/.test((await page.getByTestId("settings-update-status").textContent().catch(() => "")) ?? ""),
      60_000,
      20,
    );
    // A sanitiser build is some hundred MiB: downloading and hashing it takes
    // a while on a busy machine.
    const url = await waitFor("the restarted build", () => /CorVane UI: (http:\S+)/.exec(out)?.[1], 240_000).catch((err) => {
      throw new Error(`${err.message}\n${inst.stderr().slice(-2000)}`);
    });

    assert.equal(inst.process.exitCode, null, "the same process runs on");
    const progress = (await page.evaluate(() => window.__events)).map((e) => e.payload);
    assert.deepEqual(progress[0], { stage: "downloading", total: 0, transferred: 0 });
    assert.deepEqual(progress.at(-1), { stage: "restarting", total: build171.length, transferred: build171.length });
    assert.deepEqual(readFileSync(checkerExe), build171);
    assert.deepEqual(readFileSync(`${checkerExe}.old`), original);
    // The new process has a new token: a page of its own address.
    const again = await openMainPage({ url }, { browser: checker.browser });
    await again.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    const self = await callFromPage(again.page, "get_self");
    const info = await inst.request({ path: "/", port: self.httpPort });
    assert.equal(JSON.parse(info.body).version, "0.1.171");
    assert.deepEqual(await callFromPage(again.page, "get_history"), historyBefore);
    // Now current: the same version is no offer, once the fresh process has
    // heard its peers again.
    await waitFor(
      "the peers heard again",
      async () => (await callFromPage(again.page, "get_peers")).some((p) => p.id === peer.id),
      30_000,
    );
    assert.equal(await callFromPage(again.page, "check_update"), null);
  });
});
