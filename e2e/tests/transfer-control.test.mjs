// Steering transfers between two real instances, each in its own namespace:
// one request just below the limit, pause and resume and cancel from either
// side, at most four uploads at once, a receive folder that fills up, and
// bad input from a raw client. Every finished file is checked by SHA-256.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage, recordEvents } from "../lib/app.mjs";
import { filesBelow, makeFile, sha256, sleep, waitFor } from "../lib/files.mjs";

const MiB = 1024 * 1024;
const LIMIT = 100 * MiB;

const sessionFiles = (d) => filesBelow(join(d.inst.dataDir, "uploads")).filter((f) => f.endsWith(".json"));
const partialFiles = (d) => filesBelow(d.folder).filter((f) => f.endsWith(".part"));
function readSession(d, id) {
  try {
    return JSON.parse(readFileSync(join(d.inst.dataDir, "uploads", `${id}.json`), "utf8"));
  } catch {
    return null;
  }
}

// A raw HTTP/1.1 client run inside a namespace: the head goes out byte for
// byte as given (header values as latin1, so any byte can be sent), then the
// body, if any. Prints {status, body}; status 0 when no answer came.
const RAW_CLIENT = `
import { connect } from "node:net";
const { host, port, method, path, headers, body, length } = JSON.parse(process.argv[2]);
const bytes = body === undefined ? Buffer.alloc(0)
  : typeof body === "number" ? Buffer.alloc(body, 0x61) : Buffer.from(body, "base64");
const lines = [method + " " + path + " HTTP/1.1", "host: " + host + ":" + port, "connection: close"];
for (const [k, v] of headers) lines.push(k + ": " + v);
lines.push("content-length: " + (length ?? bytes.length));
const socket = connect({ host, port });
let buf = Buffer.alloc(0);
let done = false;
function finish() {
  if (done) return;
  done = true;
  socket.destroy();
  const text = buf.toString("latin1");
  const end = text.indexOf("\\r\\n\\r\\n");
  const status = end < 0 ? 0 : Number(/^HTTP\\/1\\.[01] (\\d{3})/.exec(text)?.[1] ?? 0);
  const rest = end < 0 ? "" : buf.subarray(end + 4).toString("utf8");
  process.stdout.write(JSON.stringify({ status, body: rest }));
}
socket.setTimeout(20000, finish);
socket.on("connect", () => {
  socket.write(Buffer.from(lines.join("\\r\\n") + "\\r\\n\\r\\n", "latin1"));
  if (bytes.length) socket.write(bytes);
});
socket.on("data", (c) => {
  buf = Buffer.concat([buf, c]);
  const text = buf.toString("latin1");
  const end = text.indexOf("\\r\\n\\r\\n");
  const len = end < 0 ? null : /\\r\\ncontent-length:\\s*(\\d+)/i.exec(text.slice(0, end));
  if (len && buf.length >= end + 4 + Number(len[1])) finish();
});
socket.on("error", finish);
socket.on("close", finish);
`;

describe("steering transfers between two instances", () => {
  let net, work, a, b, rawScript, smallDisk;
  const devices = [];
  let mounted = null;

  before(async () => {
    net = createNetwork(2);
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-control-"));
    rawScript = join(work, "raw-client.mjs");
    writeFileSync(rawScript, RAW_CLIENT);
    // Mounted before the instances start: each runs in a mount namespace of
    // its own, copied from this one when it starts.
    smallDisk = join(work, "small-disk");
    mkdirSync(smallDisk);
    const r = spawnSync("mount", ["-t", "tmpfs", "-o", "size=128m", "tmpfs", smallDisk], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`mount: ${r.stderr}`);
    mounted = smallDisk;
    // The runner unmounts it if this process dies before its after-hook.
    if (process.env.CORVANE_E2E_MOUNT_LOG) appendFileSync(process.env.CORVANE_E2E_MOUNT_LOG, `${smallDisk}\n`);
    // Also when the runner ends this file before its after-hook runs.
    process.on("exit", () => {
      if (mounted) spawnSync("umount", ["-l", mounted]);
    });
    const start = async (host, nickname) => {
      const folder = mkdtempSync(join(work, `in-${host}-`));
      const inst = await startInstance({ bin: defaultBinary(), network: net, host });
      const { page } = await openMainPage(inst);
      await recordEvents(page, ["lan-event"]);
      const call = (cmd, args = {}) => callFromPage(page, cmd, args);
      const self = await call("start_app", { nickname, downloadDir: folder });
      const d = { inst, page, call, self, folder, host };
      d.history = async () => (await call("get_history_page", { peerId: d === a ? b.self.id : a.self.id, limit: 200 })).messages;
      d.record = async (id) => (await d.history()).find((m) => m.id === id) ?? null;
      d.notices = () => page.evaluate(() => window.__events.filter((e) => e.payload?.event === "notice").map((e) => e.payload.payload));
      devices.push(d);
      return d;
    };
    a = await start(1, "Alice");
    b = await start(2, "Bob");
    await waitFor("A hears B", async () => (await a.call("get_peers")).some((p) => p.id === b.self.id), 10000);
    await waitFor("B hears A", async () => (await b.call("get_peers")).some((p) => p.id === a.self.id), 10000);
  });

  after(async () => {
    for (const d of devices) await d.inst.stop().catch(() => {});
    if (mounted) spawnSync("umount", ["-l", mounted]);
    mounted = null;
    net?.down();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // Sends one file from A to B; the outgoing record.
  async function send(path) {
    const [m] = await a.call("send_files", { peerId: b.self.id, paths: [path] });
    return m;
  }
  const statusOf = async (d, id) => (await d.record(id))?.status ?? null;
  // Waits for a status; a timeout names what both sides showed instead.
  async function reach(d, id, status, ms) {
    try {
      await waitFor(`${status} on ${d === a ? "A" : "B"}`, async () => (await statusOf(d, id)) === status, ms);
    } catch (err) {
      err.message += ` (A: ${JSON.stringify(await a.record(id))}, B: ${JSON.stringify(await b.record(id))})`;
      throw err;
    }
  }
  async function expectDone(id, source, ms = 120000) {
    await reach(a, id, "done", ms);
    const got = await waitFor("done on B", async () => {
      const m = await b.record(id);
      return m?.status === "done" ? m : null;
    }, ms);
    assert.equal(await sha256(got.filePath), await sha256(source));
    assert.deepEqual(partialFiles(b), []);
    assert.deepEqual(sessionFiles(b), []);
    return got;
  }

  test("104,857,599 bytes travel in one request", { timeout: 240000 }, async () => {
    const source = makeFile(work, "just-below.bin", LIMIT - 1);
    const m = await send(source);
    let sawSession = false;
    let sawPartial = false;
    await waitFor("done on B", async () => {
      if (sessionFiles(b).length) sawSession = true;
      if (partialFiles(b).length) sawPartial = true;
      return (await statusOf(b, m.id)) === "done";
    }, 180000, 50);
    assert.equal(sawSession, false, "a chunked session was opened");
    assert.equal(sawPartial, true, "the bytes were not written to a partial file first");
    const got = await expectDone(m.id, source);
    assert.equal(got.fileSize, LIMIT - 1);
    rmSync(source);
  });

  test("pause and resume from either side", { timeout: 300000 }, async () => {
    net.limitRate(1, "200mbit");
    try {
      // The sender pauses a chunked upload: the receiver's watchdog shows it
      // paused once the chunks stop, and both end done after the resume.
      const large = makeFile(work, "paused-by-sender.bin", LIMIT + 3 * MiB);
      const m1 = await send(large);
      await waitFor("a chunk arrived", async () => (readSession(b, m1.id)?.received ?? 0) > 0, 60000, 100);
      await a.call("set_send_paused", { id: m1.id, paused: true });
      assert.equal(await statusOf(a, m1.id), "paused");
      await reach(b, m1.id, "paused", 40000);
      const held = readSession(b, m1.id).received;
      await sleep(1500);
      assert.equal(readSession(b, m1.id).received, held, "chunks kept coming while paused");
      assert.equal(await statusOf(a, m1.id), "paused");
      await a.call("set_send_paused", { id: m1.id, paused: false });
      await expectDone(m1.id, large);

      // The receiver pauses a file sent in one request: the sender holds its
      // stream, both show paused, and the resume finishes it.
      const medium = makeFile(work, "paused-by-receiver.bin", 40 * MiB);
      const m2 = await send(medium);
      await reach(b, m2.id, "receiving", 30000);
      await b.call("set_receive_paused", { id: m2.id, paused: true });
      assert.equal(await statusOf(b, m2.id), "paused");
      await reach(a, m2.id, "paused", 10000);
      await sleep(3000);
      assert.equal(await statusOf(b, m2.id), "paused");
      assert.equal(await statusOf(a, m2.id), "paused");
      await b.call("set_receive_paused", { id: m2.id, paused: false });
      await expectDone(m2.id, medium);

      // The receiver pauses a chunked upload: no chunk comes while paused.
      const m3 = await send(large);
      await waitFor("a chunk arrived", async () => (readSession(b, m3.id)?.received ?? 0) > 0, 60000, 100);
      await b.call("set_receive_paused", { id: m3.id, paused: true });
      await reach(a, m3.id, "paused", 10000);
      // The chunk in flight may still land.
      await sleep(3000);
      const stillAt = readSession(b, m3.id).received;
      await sleep(2000);
      assert.equal(readSession(b, m3.id).received, stillAt, "chunks kept coming while paused");
      assert.equal(await statusOf(b, m3.id), "paused");
      await b.call("set_receive_paused", { id: m3.id, paused: false });
      await expectDone(m3.id, large);
      for (const f of [large, medium]) rmSync(f);
    } finally {
      net.limitRate(1, null);
    }
  });

  // A paused single request keeps its connection however long the pause:
  // neither end times out a body that is silent because its sender waits.
  test("a file sent in one request waits out a long pause", { timeout: 300000 }, async () => {
    net.limitRate(1, "200mbit");
    try {
      const medium = makeFile(work, "long-pause.bin", 40 * MiB);
      const m = await send(medium);
      await reach(b, m.id, "receiving", 30000);
      await b.call("set_receive_paused", { id: m.id, paused: true });
      await reach(a, m.id, "paused", 10000);
      await sleep(75000);
      assert.equal(await statusOf(b, m.id), "paused");
      assert.equal(await statusOf(a, m.id), "paused");
      await b.call("set_receive_paused", { id: m.id, paused: false });
      await expectDone(m.id, medium, 30000);
      rmSync(medium);
    } finally {
      net.limitRate(1, null);
    }
  });

  test("cancel from either side leaves nothing behind", { timeout: 300000 }, async () => {
    net.limitRate(1, "200mbit");
    try {
      const large = makeFile(work, "cancelled.bin", LIMIT);
      const medium = makeFile(work, "cancelled-single.bin", 40 * MiB);
      const cases = [
        { what: "sender cancels a chunked upload", path: large, by: a, cmd: "cancel_send", chunked: true },
        { what: "receiver cancels a chunked upload", path: large, by: b, cmd: "cancel_receive", chunked: true },
        { what: "sender cancels a single request", path: medium, by: a, cmd: "cancel_send", chunked: false },
        { what: "receiver cancels a single request", path: medium, by: b, cmd: "cancel_receive", chunked: false },
        { what: "receiver cancels what the sender paused", path: large, by: b, cmd: "cancel_receive", chunked: true, pause: a },
        { what: "sender cancels what the receiver paused", path: medium, by: a, cmd: "cancel_receive", chunked: false, pause: b },
      ];
      for (const c of cases) {
        const before = filesBelow(b.folder);
        const m = await send(c.path);
        if (c.chunked) {
          await waitFor(`${c.what}: a chunk arrived`, async () => (readSession(b, m.id)?.received ?? 0) > 0, 60000, 100);
        } else {
          await waitFor(`${c.what}: bytes arrived`, async () => partialFiles(b).length > 0, 30000, 50);
        }
        if (c.pause === a) await a.call("set_send_paused", { id: m.id, paused: true });
        if (c.pause === b) await b.call("set_receive_paused", { id: m.id, paused: true });
        if (c.pause) await reach(a, m.id, "paused", 10000);
        const other = c.by === a ? b : a;
        const args = c.cmd === "cancel_send" ? { id: m.id } : { id: m.id, peerId: other.self.id };
        await c.by.call(c.cmd, args);
        // Both sides settle: the canceller's record is gone, the other's
        // failed; never done, sending, receiving or paused.
        const settled = async (d) => {
          const s = await statusOf(d, m.id);
          return d === c.by ? s === null : s === "failed";
        };
        await waitFor(`${c.what}: A settled`, () => settled(a), 30000);
        await waitFor(`${c.what}: B settled`, () => settled(b), 30000);
        await sleep(2500);
        assert.ok(await settled(a), `${c.what}: A changed again: ${await statusOf(a, m.id)}`);
        assert.ok(await settled(b), `${c.what}: B changed again: ${await statusOf(b, m.id)}`);
        assert.deepEqual(sessionFiles(b), [], c.what);
        assert.deepEqual(filesBelow(b.folder), before, c.what);
      }
      // Nothing was left holding an upload slot.
      net.limitRate(1, null);
      const after = makeFile(work, "after-cancels.bin", 2 * MiB);
      await expectDone((await send(after)).id, after, 60000);
      for (const f of [large, medium, after]) rmSync(f);
    } finally {
      net.limitRate(1, null);
    }
  });

  test("six files at once never have more than four in flight", { timeout: 300000 }, async () => {
    net.limitRate(1, "200mbit");
    try {
      const paths = [];
      for (let i = 0; i < 6; i++) paths.push(makeFile(work, `six-${i}.bin`, 8 * MiB + i));
      const sent = await a.call("send_files", { peerId: b.self.id, paths });
      assert.equal(sent.length, 6);
      const ids = new Set(sent.map((m) => m.id));
      let peak = 0;
      let peakPartials = 0;
      await waitFor("all six done on B", async () => {
        const mine = (await b.history()).filter((m) => ids.has(m.id));
        const moving = mine.filter((m) => m.status === "receiving").length;
        peak = Math.max(peak, moving);
        peakPartials = Math.max(peakPartials, partialFiles(b).length);
        assert.ok(moving <= 4, `${moving} receiving at once`);
        assert.ok(partialFiles(b).length <= 4, `${partialFiles(b).length} partial files at once`);
        return mine.length === 6 && mine.every((m) => m.status === "done");
      }, 180000, 100);
      assert.equal(peak, 4, "four never moved together");
      assert.ok(peakPartials >= 3);
      for (let i = 0; i < 6; i++) await expectDone(sent[i].id, paths[i]);
      for (const p of paths) rmSync(p);
    } finally {
      net.limitRate(1, null);
    }
  });

  test("a receive folder that fills up, then a retry once there is room", { timeout: 300000 }, async () => {
    await b.call("start_app", { nickname: "Bob", downloadDir: smallDisk });
    try {
      const cases = [
        { what: "one request", size: 16 * MiB, filler: 120 * MiB, notice: "500", retry: "retry_send" },
        { what: "chunks", size: LIMIT, filler: 60 * MiB, notice: "", retry: "retry_receive" },
      ];
      for (const c of cases) {
        const filler = join(smallDisk, "filler.bin");
        writeFileSync(filler, Buffer.alloc(c.filler, 1));
        const source = makeFile(work, `does-not-fit-${c.size}.bin`, c.size);
        const name = source.split("/").pop();
        const m = await send(source);
        await reach(a, m.id, "failed", 90000);
        const broken = await waitFor(`${c.what}: paused on B`, async () => {
          const got = await b.record(m.id);
          return got?.status === "paused" ? got : null;
        }, 30000);
        assert.ok(broken.errorMessage, `${c.what}: B shows no error`);
        assert.equal(broken.filePath, null);
        const aNotices = await a.notices();
        assert.ok(aNotices.some((n) => n.includes(name) && n.includes(c.notice)), `${c.what}: ${aNotices.join("\n")}`);
        assert.ok((await b.notices()).length > 0, `${c.what}: B told its user nothing`);
        // Nothing under the real name. A chunked upload keeps what it wrote
        // in whole chunks, to go on from there.
        const left = filesBelow(smallDisk).filter((f) => f !== "filler.bin");
        let kept = 0;
        if (c.size < LIMIT) {
          assert.deepEqual(left, [], c.what);
          assert.deepEqual(sessionFiles(b), [], c.what);
        } else {
          assert.equal(left.length, 1, left.join(", "));
          assert.match(left[0], /\.part$/);
          const session = readSession(b, m.id);
          kept = session.received;
          assert.ok(kept > 0 && kept % (8 * MiB) === 0, `${c.what}: kept ${kept}`);
          assert.equal(statSync(join(smallDisk, left[0])).size, kept);
        }

        rmSync(filler);
        await (c.retry === "retry_send" ? a : b).call(c.retry, { id: m.id });
        const got = await expectDone(m.id, source, 90000);
        assert.ok(got.filePath.startsWith(smallDisk), got.filePath);
        assert.equal(statSync(got.filePath).size, c.size);
        rmSync(got.filePath);
        rmSync(source);
      }
    } finally {
      await b.call("start_app", { nickname: "Bob", downloadDir: b.folder });
    }
  });

  test("bad input over the wire gets its answer and changes nothing else", { timeout: 240000 }, async () => {
    const port = b.self.httpPort;
    const host = net.address(2);
    const raw = ({ path, method = "POST", headers = [], body, length }) => {
      const out = net.run(1, process.execPath, [rawScript, JSON.stringify({ host, port, method, path, headers, body, length })]);
      return JSON.parse(out);
    };
    const b64 = (s) => Buffer.from(s).toString("base64");
    const sender = [["x-sender-code", "raw-peer-7"], ["x-sender-name", "Raw"]];

    // A session of 1000 bytes holding its first 600.
    const id = "bad-input-session";
    const meta = { id, fileName: "held.bin", size: 1000, from: "raw-peer-7", fromName: "Raw", fromIp: "", ts: 1, batchId: null };
    let res = raw({ path: "/api/upload/init", headers: [["content-type", "application/json"]], body: b64(JSON.stringify(meta)) });
    assert.equal(res.status, 200, res.body);
    const chunk = (index, body, extra = [], uploadId = id) =>
      raw({
        path: "/api/upload/chunk",
        headers: [...(uploadId === null ? [] : [["x-lan-upload-id", uploadId]]), ["x-lan-chunk-index", String(index)], ...extra],
        body,
      });
    res = chunk(0, b64("a".repeat(600)));
    assert.equal(res.status, 200, res.body);
    const held = () => {
      const s = readSession(b, id);
      const partial = s && existsSync(s.tempPath) ? statSync(s.tempPath).size : -1;
      return { received: s?.received, expectedIndex: s?.expectedIndex, partial };
    };
    const heldBefore = held();
    assert.deepEqual(heldBefore, { received: 600, expectedIndex: 1, partial: 600 });

    const senderFolder = () => filesBelow(b.folder).filter((f) => f.split("/")[0].startsWith("Raw"));
    const named = (name) => [
      ["x-message-id", `name-${Buffer.from(name, "latin1").toString("hex").slice(0, 20)}-${name.length}`],
      ...sender,
      ["x-file-name", name],
      ["x-file-size", "5"],
      ["content-type", "application/octet-stream"],
    ];
    const cases = [
      { what: "a chunk out of order", req: () => chunk(2, b64("b".repeat(100))), status: 409, body: /2/ },
      { what: "a duplicate lower index", req: () => chunk(0, b64("c".repeat(600))), status: 200,
        json: { duplicate: true, ok: true, received: 600, size: 1000 } },
      { what: "a chunk past the file's end", req: () => chunk(1, b64("d".repeat(401))), status: 400 },
      { what: "a chunk longer than any chunk may be",
        req: () => raw({ path: "/api/upload/chunk", headers: [["x-lan-upload-id", id], ["x-lan-chunk-index", "1"]], body: b64("e".repeat(1000)), length: 64 * MiB + 1 }),
        status: 413 },
      { what: "an empty chunk", req: () => chunk(1, undefined), status: 400 },
      { what: "a chunk without an upload id", req: () => chunk(1, b64("f"), [], null), status: 400 },
      { what: "a chunk of a wrong upload id", req: () => chunk(0, b64("g".repeat(10)), [], "no-such-upload"), status: 404 },
      { what: "a complete of a wrong upload id", req: () => raw({ path: "/api/upload/complete", headers: [["x-lan-upload-id", "no-such-upload"]] }), status: 404 },
      { what: "a complete before the last chunk", req: () => raw({ path: "/api/upload/complete", headers: [["x-lan-upload-id", id]] }), status: 409 },
      { what: "an abort of a wrong upload id", req: () => raw({ path: "/api/upload/abort", headers: [["x-lan-upload-id", "no-such-upload"]] }), status: 200, json: { ok: true } },
      { what: "an init that is not JSON", req: () => raw({ path: "/api/upload/init", headers: [["content-type", "application/json"]], body: b64("{not json") }), status: 400 },
      { what: "an init of size 0", req: () => raw({ path: "/api/upload/init", headers: [["content-type", "application/json"]], body: b64(JSON.stringify({ ...meta, id: "zero", size: 0 })) }), status: 400 },
      { what: "a malformed x-lan-meta falls back to the single headers",
        req: () => raw({ path: "/api/upload", headers: [["x-lan-meta", "%%%not-base64%%%"], ...named("fallback.txt")], body: b64("hello") }),
        status: 200, lands: "fallback.txt" },
      { what: "an x-lan-meta that is Base64 but not a description",
        req: () => raw({ path: "/api/upload", headers: [["x-lan-meta", b64("[1,2,3]")], ...named("fallback2.txt")], body: b64("hello") }),
        status: 200, lands: "fallback2.txt" },
      { what: "a name with slashes", req: () => raw({ path: "/api/upload", headers: named("..%2F..%2Fetc%2Fpasswd"), body: b64("hello") }), status: 200, lands: true },
      { what: "a name of two dots", req: () => raw({ path: "/api/upload", headers: named(".."), body: b64("hello") }), status: 200, lands: true },
      { what: "a name with control characters", req: () => raw({ path: "/api/upload", headers: named("bad%01%1F%7Fname.txt"), body: b64("hello") }), status: 200, lands: true },
      { what: "a name in raw UTF-8 bytes", req: () => raw({ path: "/api/upload", headers: named(Buffer.from("名字.txt").toString("latin1")), body: b64("hello") }), status: 200, lands: true },
      { what: "a name with raw control bytes", req: () => raw({ path: "/api/upload", headers: named("bad\x01name.txt"), body: b64("hello") }), status: 400 },
      { what: "a name of 300 bytes", req: () => raw({ path: "/api/upload", headers: named("x".repeat(296) + ".txt"), body: b64("hello") }), status: 200, lands: true },
      { what: "a described name that climbs out",
        req: () => raw({ path: "/api/upload", headers: [["x-lan-meta", b64(JSON.stringify({ ...meta, id: "climb", fileName: "../../../climb.txt", size: 5 }))], ...sender], body: b64("hello") }),
        status: 200, lands: true },
    ];
    for (const c of cases) {
      const receivedBefore = filesBelow(b.folder);
      const otherBefore = receivedBefore.filter((f) => !f.split("/")[0].startsWith("Raw"));
      const senderBefore = senderFolder();
      const sessionsBefore = sessionFiles(b);
      const got = c.req();
      assert.equal(got.status, c.status, `${c.what}: ${got.body}`);
      if (c.body) assert.match(got.body, c.body, c.what);
      if (c.json) assert.deepEqual(JSON.parse(got.body), c.json, c.what);
      assert.deepEqual(held(), heldBefore, `${c.what}: the open session changed`);
      assert.deepEqual(sessionFiles(b), sessionsBefore, `${c.what}: sessions changed`);
      assert.deepEqual(filesBelow(b.folder).filter((f) => !f.split("/")[0].startsWith("Raw")), otherBefore, c.what);
      const added = senderFolder().filter((f) => !senderBefore.includes(f));
      if (!c.lands) {
        assert.deepEqual(added, [], `${c.what}: files appeared`);
        continue;
      }
      assert.equal(added.length, 1, `${c.what}: ${added.join(", ")}`);
      const parts = added[0].split("/");
      assert.equal(parts.length, 2, `${c.what}: ${added[0]} is not directly in the sender's folder`);
      const leaf = parts[1];
      assert.ok(Buffer.byteLength(leaf) <= 255, `${c.what}: ${leaf.length}`);
      assert.ok(!/[\x00-\x1f\x7f/\\]/.test(leaf) && leaf !== ".." && leaf !== ".", `${c.what}: ${JSON.stringify(leaf)}`);
      if (typeof c.lands === "string") assert.equal(leaf, c.lands, c.what);
      assert.equal(readFileSync(join(b.folder, added[0]), "utf8"), "hello", c.what);
      assert.ok(!/\.part$/.test(leaf), c.what);
      const answer = JSON.parse(got.body);
      assert.equal(answer.ok, true, c.what);
      assert.equal(answer.path, join(b.folder, added[0]), c.what);
    }
    // The rest of the held upload still goes through, and B still serves.
    res = chunk(1, b64("z".repeat(400)));
    assert.equal(res.status, 200, res.body);
    res = raw({ path: "/api/upload/complete", headers: [["x-lan-upload-id", id]] });
    assert.equal(res.status, 200, res.body);
    const done = JSON.parse(res.body).path;
    assert.equal(readFileSync(done, "utf8"), "a".repeat(600) + "z".repeat(400));
    assert.deepEqual(sessionFiles(b), []);
    assert.equal(raw({ method: "GET", path: "/api/info" }).status, 200);
  });
});
