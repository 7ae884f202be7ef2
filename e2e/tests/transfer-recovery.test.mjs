// Large transfers between two real instances, each in its own namespace,
// that survive a SIGKILL of either side and a link that goes away: the
// transfer goes on from what the receiver holds, ends "done" on both sides,
// leaves no partial or session file behind, and arrives byte for byte.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, repoRoot, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage, recordEvents } from "../lib/app.mjs";
import { filesBelow, makeFile, sha256, sleep, waitFor } from "../lib/files.mjs";

const MiB = 1024 * 1024;
const CHUNK = 8 * MiB;

const uploadLog = async (d) =>
  (await d.page.evaluate(() => window.__events)).filter((e) => e.event === "upload-log").map((e) => e.payload);

// The sender's view of one chunked upload, from its log lines.
function chunkedProgress(lines, id) {
  const resumes = [];
  let acked = 0;
  for (const line of lines) {
    if (!line.includes(`chunked id=${id} `)) continue;
    const resume = / resume received=(\d+) expected_index=(\d+)/.exec(line);
    if (resume) resumes.push({ received: Number(resume[1]), index: Number(resume[2]), ackedBefore: acked });
    const chunk = / chunk #\d+ ok bytes=\d+ sent=(\d+)\//.exec(line);
    if (chunk) acked = Math.max(acked, Number(chunk[1]));
  }
  return { resumes, acked };
}

// The receiver's session files, as they stand on disk.
function sessions(dataDir) {
  const dir = join(dataDir, "uploads");
  if (!existsSync(dir)) return [];
  const out = [];
  for (const name of readdirSync(dir)) {
    if (!name.endsWith(".json")) continue;
    try {
      out.push(JSON.parse(readFileSync(join(dir, name), "utf8")));
    } catch {
      // Replaced while read: the next look sees the new one.
    }
  }
  return out;
}

// On disk in history.json, or in the journal a start replays on top of it.
function historyHolds(d, id) {
  return ["history.json", "history.journal"].some((name) => {
    const path = join(d.dataDir, name);
    return existsSync(path) && readFileSync(path, "utf8").includes(id);
  });
}

const filesUnder = (dir) => filesBelow(dir).map((f) => join(dir, f));

function link(net, host, state) {
  const r = spawnSync(join(repoRoot, "scripts", "netns"), ["link", net.name, String(host), state], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`link ${state} failed: ${r.stderr}`);
}

describe("transfers that survive a killed side or a lost link", () => {
  let work;
  let net;
  let devices = [];

  before(() => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-recovery-"));
  });
  afterEach(async () => {
    for (const d of devices) await d.inst.stop().catch(() => {});
    devices = [];
    net?.down();
    net = undefined;
    for (const name of readdirSync(work)) rmSync(join(work, name), { recursive: true, force: true });
  });
  after(() => rmSync(work, { recursive: true, force: true }));

  // An instance on host `host` with its own data and receive folders, which
  // a later start on the same host may take over.
  async function start(host, nickname, { dataDir, folder, env } = {}) {
    dataDir ??= mkdtempSync(join(work, `data-${host}-`));
    folder ??= mkdtempSync(join(work, `in-${host}-`));
    const inst = await startInstance({ bin: defaultBinary(), network: net, host, dataDir, env });
    const { page } = await openMainPage(inst);
    await recordEvents(page, ["upload-log", "lan-event"], { window: "driver" });
    const call = (cmd, args = {}) => callFromPage(page, cmd, args);
    const self = await call("start_app", { nickname, downloadDir: folder });
    const d = { inst, page, call, self, dataDir, folder, host, nickname };
    devices.push(d);
    return d;
  }

  // Kills the instance with SIGKILL; answers a function that starts it
  // again on the same data.
  async function kill(d) {
    const ended = await d.inst.kill("SIGKILL");
    assert.equal(ended.signal, "SIGKILL");
    await d.inst.stop();
    devices = devices.filter((x) => x !== d);
    return () => start(d.host, d.nickname, { dataDir: d.dataDir, folder: d.folder });
  }

  const hears = (a, b) =>
    waitFor(`${a.nickname} hears ${b.nickname}`, async () => (await a.call("get_peers")).some((p) => p.id === b.self.id && p.port > 0), 20000);

  const record = async (d, peer, id) =>
    (await d.call("get_history_page", { peerId: peer.self.id, limit: 50 })).messages.find((m) => m.id === id);

  const statusIs = (d, peer, id, status, ms) =>
    waitFor(`${d.nickname}: ${status}`, async () => {
      const m = await record(d, peer, id);
      return m && m.status === status ? m : null;
    }, ms, 500);

  // At least `bytes` in the receiver's session of the upload.
  const receivedAtLeast = (d, id, bytes) =>
    waitFor(`${bytes} bytes on ${d.nickname}`, async () => {
      const s = sessions(d.dataDir).find((x) => x.message.id === id);
      return s && s.received >= bytes ? s : null;
    }, 60000, 100);

  // Both sides "done", the file intact, nothing left of the transfer.
  async function assertDelivered(sender, receiver, id, source) {
    await statusIs(sender, receiver, id, "done", 100000);
    const got = await statusIs(receiver, sender, id, "done", 10000);
    assert.equal(got.fileSize, statSync(source).size);
    assert.equal(await sha256(got.filePath), await sha256(source));
    assert.deepEqual(sessions(receiver.dataDir), [], "no session file left");
    const partials = filesUnder(receiver.folder).filter((p) => p.endsWith(".part"));
    assert.deepEqual(partials, [], "no partial file left");
    assert.equal(filesUnder(receiver.folder).length, 1, "exactly the one received file");
  }

  async function sendOne(sender, receiver, name, size) {
    const source = makeFile(work, name, size);
    const [m] = await sender.call("send_files", { peerId: receiver.self.id, paths: [source] });
    return { id: m.id, source };
  }

  // Either user may take the transfer up again: the receiving one asks the
  // sender for the rest, the sending one resumes the paused upload.
  const resumeWays = [
    ["the receiver retries", async (a, b, id) => assert.equal((await b.call("retry_receive", { id })).status, "receiving")],
    ["the sender resumes", async (a, b, id) => assert.equal(await a.call("set_send_paused", { id, paused: false }), null)],
  ];
  for (const [way, takeUp] of resumeWays) {
    test(`the receiver killed mid-transfer and started again: ${way}, the upload resumes`, { timeout: 240000 }, async () => {
      net = createNetwork(2);
      const a = await start(1, "Alice");
      let b = await start(2, "Bob");
      await hears(a, b);

      const { id, source } = await sendOne(a, b, "big.bin", 300 * MiB);
      await receivedAtLeast(b, id, 3 * CHUNK);
      const restartB = await kill(b);

      // The sender cannot reach the receiver any more and keeps the upload
      // resumable.
      await statusIs(a, b, id, "paused", 30000);
      const before = chunkedProgress(await uploadLog(a), id);
      assert.ok(before.acked >= 3 * CHUNK, `acked ${before.acked}`);

      b = await restartB();
      const paused = await statusIs(b, a, id, "paused", 10000);
      assert.ok(paused.errorMessage, "paused by the interruption");
      const [session] = sessions(b.dataDir);
      assert.equal(session.message.id, id);
      assert.equal(session.received % CHUNK, 0);
      const [partial] = filesUnder(b.folder).filter((p) => p.endsWith(".part"));
      assert.ok(statSync(partial).size >= session.received, "the counted bytes are on disk");

      await hears(b, a);
      await hears(a, b);
      await takeUp(a, b, id);

      await assertDelivered(a, b, id, source);
      const after = chunkedProgress(await uploadLog(a), id);
      const resume = after.resumes.at(-1);
      assert.equal(after.resumes.length, 2, "one start and one resume");
      assert.ok(resume.received > 0, "resumed, not started over");
      assert.ok(before.acked - resume.received <= CHUNK, `sent again ${before.acked - resume.received} bytes`);
      assert.equal(resume.index * CHUNK, resume.received);
    });
  }

  test("the sender killed mid-transfer and started again resumes the upload", { timeout: 240000 }, async () => {
    net = createNetwork(2);
    let a = await start(1, "Alice");
    const b = await start(2, "Bob");
    await hears(a, b);

    const { id, source } = await sendOne(a, b, "big.bin", 300 * MiB);
    await receivedAtLeast(b, id, 3 * CHUNK);
    // The history saves itself a moment after a change; a record younger
    // than that would not outlive the kill.
    await waitFor("the record saved", () => historyHolds(a, id), 5000, 50);
    const restartA = await kill(a);
    // What the receiver holds once the chunk in flight has been dropped.
    await sleep(1000);
    const [held] = sessions(b.dataDir);
    assert.ok(held.received >= 3 * CHUNK);

    a = await restartA();
    // The upload of a process that ended is failed at the next start; the
    // sending user retries it.
    await statusIs(a, b, id, "failed", 10000);
    await hears(a, b);
    const retried = await a.call("retry_send", { id });
    assert.equal(retried.status, "sending");

    await assertDelivered(a, b, id, source);
    const { resumes } = chunkedProgress(await uploadLog(a), id);
    assert.equal(resumes.length, 1);
    assert.ok(held.received - resumes[0].received <= CHUNK, `sent again ${held.received - resumes[0].received} bytes`);
    assert.ok(resumes[0].received > 0, "resumed, not started over");
  });

  // The receiver answers a chunk once it is written and flushes it behind
  // the answer; killed in between, it has answered bytes its session does
  // not count. Held flushes make that gap wide enough to be hit.
  test("the receiver killed after answering a chunk it had not yet flushed resumes with the file intact", { timeout: 240000 }, async () => {
    net = createNetwork(2);
    const a = await start(1, "Alice");
    let b = await start(2, "Bob", { env: { CORVANE_TEST_HOOKS: "1", CORVANE_TEST_FLUSH_HOLD_MS: "2000" } });
    await hears(a, b);

    const { id, source } = await sendOne(a, b, "big.bin", 200 * MiB);
    const unflushed = await waitFor("a chunk answered but not counted", async () => {
      const s = sessions(b.dataDir).find((x) => x.message.id === id);
      const { acked } = chunkedProgress(await uploadLog(a), id);
      return s && acked >= 2 * CHUNK && acked > s.received ? { acked, counted: s.received } : null;
    }, 60000, 50);
    const restartB = await kill(b);
    const [counted] = sessions(b.dataDir);
    assert.ok(counted.received < unflushed.acked, `the session counts ${counted.received} of ${unflushed.acked} answered bytes`);
    await statusIs(a, b, id, "paused", 30000);

    b = await restartB();
    // The receiver's record counts what its session holds, as after any restart.
    const paused = await statusIs(b, a, id, "paused", 10000);
    const [session] = sessions(b.dataDir);
    assert.equal(paused.transferred, session.received);
    await hears(b, a);
    await hears(a, b);
    await a.call("set_send_paused", { id, paused: false });

    await assertDelivered(a, b, id, source);
    const { resumes, acked } = chunkedProgress(await uploadLog(a), id);
    assert.equal(resumes.length, 2, "one start and one resume");
    assert.equal(resumes[1].received, session.received, "resumed from what the session counts");
    assert.ok(resumes[1].ackedBefore - resumes[1].received <= CHUNK, `sent again ${resumes[1].ackedBefore - resumes[1].received} bytes`);
    assert.ok(acked >= unflushed.acked);
  });

  test("a link lost during a send pauses it on both sides; it resumes once the link is back", { timeout: 240000 }, async () => {
    net = createNetwork(2);
    const a = await start(1, "Alice");
    const b = await start(2, "Bob");
    await hears(a, b);

    const { id, source } = await sendOne(a, b, "big.bin", 200 * MiB);
    await receivedAtLeast(b, id, 2 * CHUNK);
    // Down while a chunk is half-way in: the receiver then holds a request
    // whose body has stopped.
    await waitFor("a chunk half-way in", () => {
      const s = sessions(b.dataDir).find((x) => x.message.id === id);
      return s && existsSync(s.tempPath) && statSync(s.tempPath).size > s.received;
    }, 20000, 1);
    link(net, 2, "down");

    await statusIs(a, b, id, "paused", 30000);
    const stalled = await statusIs(b, a, id, "paused", 30000);
    assert.ok(stalled.errorMessage, "the receiver shows the interruption");

    link(net, 2, "up");
    await hears(a, b);
    await hears(b, a);
    await a.call("set_send_paused", { id, paused: false });

    await assertDelivered(a, b, id, source);
  });
});
