// Downloads from a remote owner between two devices in namespaces of their
// own: the owner (A) grants a folder to the visitor (B), which fetches files
// in the foreground and as tasks, packs selections into archives and
// prepares drag copies, all over real HTTP.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { callFromPage, recordEvents, setUpDevices } from "../lib/app.mjs";
import { filesBelow, makeFile, sha256, sparseFile, waitFor } from "../lib/files.mjs";
import { createNetwork, startInstance } from "../lib/instance.mjs";

const EVENT_MS = 10_000;
const BIG_MS = 300_000;
const GiB = 1024 * 1024 * 1024;

async function heard(side, kind) {
  const all = await side.page.evaluate(() => window.__events ?? []);
  return all.filter((e) => e.event === "lan-event" && e.payload.event === kind).map((e) => e.payload.payload);
}

// What Python's zipfile reads of an archive: every entry's raw header
// fields, and whether every CRC checks.
function inspectZip(path) {
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "entries": [
        {"name": i.filename, "size": i.file_size, "flag": i.flag_bits, "date": list(i.date_time),
         "method": i.compress_type, "version": i.extract_version, "crc": i.CRC,
         "data": z.read(i).decode("utf-8", "replace")} for i in z.infolist()]}))`;
  return JSON.parse(execFileSync("python3", ["-c", script, path], { encoding: "utf8", maxBuffer: 1 << 28 }));
}

describe("remote downloads", () => {
  let net;
  const insts = [];
  let A;
  let B;
  let base;
  let root;
  let receive;

  before(async () => {
    net = createNetwork(2);
    insts.push(await startInstance({ network: net, host: 1 }));
    insts.push(await startInstance({ network: net, host: 2 }));
    [A, B] = await setUpDevices(insts, ["Alder", "Birch"]);
    await recordEvents(A.page, ["lan-event"]);
    await recordEvents(B.page, ["lan-event"]);
    receive = (await callFromPage(B.page, "get_config")).downloadDir;

    base = mkdtempSync(join(tmpdir(), "corvane-rdl-"));
    root = join(base, "shared");
    mkdirSync(root, { recursive: true });

    const pairing = await callFromPage(B.page, "start_trust_pairing", { peerId: A.id });
    await callFromPage(A.page, "respond_trust_request", { requestId: pairing.requestId, code: pairing.code, accept: true });
    await waitFor("paired", async () => (await callFromPage(B.page, "get_trusted_peers")).some((p) => p.id === A.id && p.level === 2), EVENT_MS);
    await callFromPage(B.page, "start_remote_access", { peerId: A.id });
    const request = await waitFor("access-request", async () => (await heard(A, "access-request"))[0], EVENT_MS);
    await callFromPage(A.page, "respond_remote_access", { requestId: request.requestId, approved: true, roots: [root] });
    await waitFor("granted", async () => (await heard(B, "access-state")).some((s) => s.status === "granted"), EVENT_MS);
  });

  after(async () => {
    for (const inst of insts) await inst.stop();
    net?.down();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  const progress = async (id) => (await heard(B, "remote-download")).filter((e) => e.id === id);
  const lastOf = async (id) => (await progress(id)).at(-1);
  const ended = (id) => waitFor(`end of ${id}`, async () => {
    const last = await lastOf(id);
    return last && !["downloading", "paused"].includes(last.status) ? last : null;
  }, BIG_MS);
  const receivedNames = () => readdirSync(receive).sort();
  const clearReceive = () => {
    for (const n of readdirSync(receive)) rmSync(join(receive, n), { recursive: true, force: true });
  };

  test("a 1 GiB file arrives whole in the foreground and as a task", async () => {
    const big = makeFile(root, "big.bin", GiB);
    const want = await sha256(big);
    const local = await callFromPage(B.page, "download_remote_access_file", { peerId: A.id, path: big, name: null, open: false });
    assert.equal(local, join(receive, "big.bin"));
    assert.equal(await sha256(local), want);

    const id = await callFromPage(B.page, "start_remote_download", { peerId: A.id, path: big, name: null });
    const last = await ended(id);
    assert.equal(last.status, "done");
    assert.equal(last.target, join(receive, "big (1).bin"));
    assert.equal(last.received, GiB);
    assert.equal(last.total, GiB);
    assert.equal(await sha256(last.target), want);
    assert.deepEqual(receivedNames(), ["big (1).bin", "big.bin"]);
    clearReceive();
  });

  test("pause on either side stops growth, resume continues, cancel on either side deletes the partial file", async () => {
    const big = join(root, "big.bin");
    const partSize = () => readdirSync(receive).filter((n) => n.startsWith(".corvane-part-")).map((n) => statSync(join(receive, n)).size)[0];

    // The visitor pauses, resumes, then cancels.
    const id = await callFromPage(B.page, "start_remote_download", { peerId: A.id, path: big, name: null });
    await callFromPage(B.page, "pause_remote_download", { id });
    await waitFor("paused", async () => (await lastOf(id))?.status === "paused", EVENT_MS);
    const held = partSize();
    await callFromPage(B.page, "pause_remote_download", { id });
    assert.equal(partSize(), held);
    await callFromPage(B.page, "resume_remote_download", { id });
    await waitFor("growing again", () => partSize() > held, EVENT_MS);
    await callFromPage(B.page, "cancel_remote_download", { id });
    assert.equal((await ended(id)).status, "canceled");
    assert.equal((await progress(id)).filter((e) => e.status === "paused").length, 1);
    await waitFor("owner's download ended", async () => (await heard(A, "shared-download")).some((d) => d.id === id && d.status === "canceled"), EVENT_MS);
    const endedBefore = (await heard(A, "shared-activity")).filter((a) => a.kind === "ended").length;

    // The owner pauses (the visitor's task stays "downloading"), then cancels.
    const id2 = await callFromPage(B.page, "start_remote_download", { peerId: A.id, path: big, name: null });
    const shared = await waitFor("shared download", async () => (await heard(A, "shared-download")).find((d) => d.id === id2), EVENT_MS);
    await callFromPage(A.page, "pause_shared_download", { id: shared.id });
    await waitFor("owner paused", async () => (await heard(A, "shared-download")).some((d) => d.id === id2 && d.status === "paused"), EVENT_MS);
    const before = (await lastOf(id2)).received;
    assert.equal((await lastOf(id2)).status, "downloading");
    await callFromPage(A.page, "resume_shared_download", { id: shared.id });
    await waitFor("visitor grows", async () => (await lastOf(id2)).received > before, EVENT_MS);
    await callFromPage(A.page, "cancel_shared_download", { id: shared.id });
    const last = await ended(id2);
    assert.ok(["canceled", "failed"].includes(last.status), last.status);
    assert.equal("target" in last, false);
    await waitFor("one ended entry", async () => (await heard(A, "shared-activity")).filter((a) => a.kind === "ended").length === endedBefore + 1, EVENT_MS);
    assert.equal((await progress(id2)).filter((e) => !["downloading", "paused"].includes(e.status)).length, 1);
    await waitFor("partial files deleted", () => receivedNames().length === 0, EVENT_MS);
    rmSync(big);
  });

  test("a selection of a tree packs into one archive that unzip and zipfile accept", async () => {
    const tree = join(root, "tree");
    for (const d of ["one/deep/er", "two", "hollow/inner"]) mkdirSync(join(tree, d), { recursive: true });
    writeFileSync(join(tree, "one", "same.txt"), "first");
    writeFileSync(join(tree, "two", "same.txt"), "second");
    writeFileSync(join(tree, "one", "deep", "er", "ünï 名.txt"), "unicode");
    writeFileSync(join(tree, "one", "empty"), "");
    writeFileSync(join(tree, "top.txt"), "top");
    const items = [
      { path: join(tree, "top.txt"), name: "top.txt", isDir: false },
      { path: join(tree, "one"), name: "pack", isDir: true },
      { path: join(tree, "two"), name: "pack", isDir: true },
      { path: join(tree, "hollow"), name: "hollow", isDir: true },
    ];
    const archive = await callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items });
    assert.equal(dirname(archive), receive);
    assert.match(basename(archive), /^Alder-\d+\.zip$/);
    execFileSync("unzip", ["-tq", archive]);
    const zip = inspectZip(archive);
    assert.equal(zip.bad, null);
    assert.deepEqual(zip.entries.map((e) => [e.name, e.data]), [
      ["top.txt", "top"],
      // The walk takes the folder added last first, and a folder's files
      // before its sub-folders.
      ["pack/same.txt", "second"],
      ["pack/empty", ""],
      ["pack/same (2).txt", "first"],
      ["pack/deep/er/ünï 名.txt", "unicode"],
    ]);
    for (const e of zip.entries) {
      assert.deepEqual(e.date, [1980, 1, 1, 0, 0, 0], e.name);
      assert.equal(e.flag, 0x800, e.name);
      assert.equal(e.method, 0, e.name);
      assert.equal(e.version, 20, e.name);
    }
    assert.equal(zip.entries.find((e) => e.name === "pack/empty").crc, 0);
    // No work folder or part file is left beside the archive.
    assert.deepEqual(receivedNames(), [basename(archive)]);
    clearReceive();
  });

  test("an owner file cut or grown while the selection is fetched fails and leaves no archive", async () => {
    const dir = join(root, "changing");
    mkdirSync(dir, { recursive: true });
    // Sparse and large, so that its fetch is still running when the owner
    // pauses it even with a fast disk and route.
    const FIRST = 3.5 * GiB;
    const first = sparseFile(dir, "a-first.bin", FIRST);
    const second = makeFile(dir, "b-second.bin", 1024 * 1024);
    for (const change of ["cut", "grow"]) {
      // The last events of the previous round's download can still come in.
      const earlier = await heard(A, "shared-download");
      const seen = earlier.length;
      const before = new Set(earlier.map((d) => d.id));
      const call = callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items: [{ path: dir, name: "changing", isDir: true }] }).then(
        () => null,
        (e) => e,
      );
      // Hold the first file on the owner's side, change a file, let it go.
      const shared = await waitFor(
        "first fetch",
        async () => (await heard(A, "shared-download")).slice(seen).find((d) => !before.has(d.id) && d.status === "downloading"),
        EVENT_MS,
      );
      await callFromPage(A.page, "pause_shared_download", { id: shared.id });
      if (change === "cut") truncateSync(first, 1024);
      else appendFileSync(second, "more");
      // A stretch already on its way reads the cut file and ends the
      // download at once, pause or not: then there is nothing to resume.
      await callFromPage(A.page, "resume_shared_download", { id: shared.id }).catch((e) => {
        if (change !== "cut" || !/Download task not found/.test(e.message)) throw e;
      });
      const error = await call;
      assert.ok(error, `${change}: the selection failed`);
      assert.deepEqual(receivedNames(), [], change);
      if (change === "cut") sparseFile(dir, "a-first.bin", FIRST);
    }
    rmSync(dir, { recursive: true });
  });

  test("the archive's limits are checked before anything is fetched", async () => {
    const deep = join(root, "deep");
    let d = deep;
    for (let i = 0; i < 33; i++) d = join(d, "d");
    mkdirSync(d, { recursive: true });
    writeFileSync(join(deep, "f.txt"), "x");
    const huge = join(root, "huge");
    mkdirSync(huge);
    sparseFile(huge, "four.bin", 4 * GiB);
    const seen = (await heard(A, "shared-download")).length;
    await assert.rejects(callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items: [{ path: deep, name: "deep", isDir: true }] }), /too deep|层级过深/);
    await assert.rejects(callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items: [{ path: huge, name: "huge", isDir: true }] }), /4GB/);
    assert.equal((await heard(A, "shared-download")).length, seen);
    assert.deepEqual(receivedNames(), []);
    rmSync(deep, { recursive: true });
    rmSync(huge, { recursive: true });
  });

  test("65,535 entries are packed and 65,536 refused", async () => {
    const many = join(root, "many");
    mkdirSync(many);
    for (let i = 0; i < 65535; i++) writeFileSync(join(many, `${i}`), "");
    const archive = await callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items: [{ path: many, name: "many", isDir: true }] });
    execFileSync("unzip", ["-tq", archive]);
    rmSync(archive);
    writeFileSync(join(many, "one-more"), "");
    await assert.rejects(callFromPage(B.page, "download_remote_access_selection", { peerId: A.id, items: [{ path: many, name: "many", isDir: true }] }), /4GB/);
    // The owner's events of the packed selection may still be arriving, but
    // none can name the file that only the refused one would fetch.
    await new Promise((r) => setTimeout(r, 2_000));
    assert.equal((await heard(A, "shared-download")).filter((d) => d.fileName === "one-more").length, 0);
    assert.deepEqual(receivedNames(), []);
    rmSync(many, { recursive: true });
  });

  test("a drag preparation returns the local copies in the items' order", async () => {
    const drag = join(root, "drag");
    mkdirSync(join(drag, "folder"), { recursive: true });
    writeFileSync(join(drag, "folder", "in.txt"), "inside");
    writeFileSync(join(drag, "loose.txt"), "loose");
    const paths = await callFromPage(B.page, "prepare_remote_drag", {
      peerId: A.id,
      items: [
        { path: join(drag, "loose.txt"), name: "loose.txt", isDir: false },
        { path: join(drag, "folder"), name: "folder", isDir: true },
      ],
    });
    const exportDir = join(B.inst.dataDir, "drag-export");
    assert.deepEqual(paths, [join(exportDir, "loose.txt"), join(exportDir, "folder.zip")]);
    assert.deepEqual(inspectZip(paths[1]).entries.map((e) => [e.name, e.data]), [["folder/in.txt", "inside"]]);
  });

  test("a refused token fails the download with accessRevoked and drops the grant", async () => {
    // A path outside the roots meets the owner's 403, as a revoked token does.
    writeFileSync(join(root, "late.txt"), "late");
    await assert.rejects(
      callFromPage(B.page, "download_remote_access_file", { peerId: A.id, path: "/etc/hostname", name: null, open: false }),
      /revoked access|撤销/,
    );
    await assert.rejects(callFromPage(B.page, "start_remote_download", { peerId: A.id, path: join(root, "late.txt"), name: null }), /not authorized|未授权/);
  });
});

describe("drag copies at start", () => {
  test("files in drag-export older than 24 hours are removed, folders and links kept", async () => {
    const net = createNetwork(1);
    const dataDir = mkdtempSync(join(tmpdir(), "corvane-rdl-data-"));
    const exportDir = join(dataDir, "drag-export");
    mkdirSync(join(exportDir, "old-folder"), { recursive: true });
    const old = (Date.now() - 25 * 3600 * 1000) / 1000;
    writeFileSync(join(exportDir, "old.bin"), "o");
    writeFileSync(join(exportDir, "new.bin"), "n");
    writeFileSync(join(dataDir, "target"), "t");
    symlinkSync(join(dataDir, "target"), join(exportDir, "old-link"));
    for (const p of [join(exportDir, "old.bin"), join(exportDir, "old-folder"), join(dataDir, "target")]) utimesSync(p, old, old);
    let inst;
    try {
      inst = await startInstance({ network: net, host: 1, dataDir });
      await waitFor("clean-up", () => !existsSync(join(exportDir, "old.bin")), EVENT_MS);
      assert.deepEqual(readdirSync(exportDir).sort(), ["new.bin", "old-folder", "old-link"]);
      assert.ok(filesBelow(dataDir).includes("target"));
    } finally {
      await inst?.stop();
      net.down();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
