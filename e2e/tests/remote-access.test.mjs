// Remote access between devices in namespaces of their own: the owner (A)
// grants a folder to the visitor (B) over real HTTP, and a third host (C)
// sends raw requests and forgeries to A and listens for what A sends it.

import assert from "node:assert/strict";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, symlinkSync, truncateSync, unlinkSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { callFromPage, recordEvents, setUpDevices } from "../lib/app.mjs";
import { sleep, waitFor } from "../lib/files.mjs";
import { createNetwork, startInstance } from "../lib/instance.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const listenerScript = join(here, "..", "lib", "listener.mjs");
const slowReaderScript = join(here, "..", "lib", "slow-reader.mjs");
const PEER_PORT = 47811;
const LISTENER_PORT = 47999;
const DISCOVERY_PORT = 47810;
const EVENT_MS = 10_000;

// The "lan-event" kinds a page has heard, as {event, payload}.
async function heard(side, kind) {
  const all = await side.page.evaluate(() => window.__events ?? []);
  return all.filter((e) => e.event === "lan-event" && e.payload.event === kind).map((e) => e.payload.payload);
}

// Bytes the process under `rootPid` (its first descendant named corvane) has
// read so far, by its own account.
function corvaneReadBytes(rootPid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {}
  }
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "corvane") {
        return Number(/rchar: (\d+)/.exec(readFileSync(`/proc/${pid}/io`, "utf8"))[1]);
      }
    } catch {}
    queue.push(...(children.get(pid) ?? []));
  }
  throw new Error("no corvane process below " + rootPid);
}

function form(params) {
  return new URLSearchParams(params).toString();
}

describe("remote access", () => {
  let net;
  let insts = [];
  let A;
  let B;
  let listener;
  let announcer;
  let lines = [];
  let root;
  let outside;

  before(async () => {
    net = createNetwork(3);
    insts.push(await startInstance({ network: net, host: 1 }));
    insts.push(await startInstance({ network: net, host: 2 }));
    [A, B] = await setUpDevices(insts, ["Alder", "Birch"]);
    await recordEvents(A.page, ["lan-event"]);
    await recordEvents(B.page, ["lan-event"]);

    const base = mkdtempSync(join(tmpdir(), "corvane-remote-"));
    root = join(base, "shared");
    outside = join(base, "outside");
    for (const d of [root, join(root, "sub"), join(root, "Beta"), join(root, "alpha"), outside]) mkdirSync(d, { recursive: true });
    writeFileSync(join(root, "b.txt"), "bee");
    writeFileSync(join(root, "A.txt"), "ay");
    writeFileSync(join(outside, "secret.txt"), "secret");
    symlinkSync(join(outside, "secret.txt"), join(root, "link.txt"));
    const bytes = Buffer.alloc(5000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
    writeFileSync(join(root, "clip.bin"), bytes);

    listener = net.spawn(3, process.execPath, [listenerScript, String(LISTENER_PORT)], { stdio: ["ignore", "pipe", "pipe"] });
    let buf = "";
    listener.stdout.on("data", (c) => {
      buf += c;
      const parts = buf.split("\n");
      buf = parts.pop();
      for (const p of parts) if (p) lines.push(JSON.parse(p));
    });
    await waitFor("listener", () => lines.some((l) => l.listening), 10_000);

    // C stays heard as a device does, by announcing itself every 2 s:
    // the owner's sweep ends the session of a visitor it no longer hears.
    const announce = `
      const s = require("node:dgram").createSocket("udp4");
      const [to, port, datagram] = JSON.parse(process.argv[1]);
      const send = () => s.send(JSON.stringify({ ...JSON.parse(datagram), ts: Date.now() }), port, to);
      s.bind(() => { send(); setInterval(send, 2000); });`;
    const self = { app: "corvane", v: 1, id: "device-c", nickname: "Cedar", ip: net.address(3), port: LISTENER_PORT, platform: "linux" };
    announcer = net.spawn(3, process.execPath, ["-e", announce, JSON.stringify([net.address(1), DISCOVERY_PORT, JSON.stringify(self)])], {
      stdio: "ignore",
    });
  });

  after(async () => {
    listener?.kill();
    announcer?.kill();
    for (const inst of insts) await inst.stop();
    net?.down();
    if (root) rmSync(dirname(root), { recursive: true, force: true });
  });

  const addressOf = (i) => net.address(i);
  const fromC = (opts) => net.request(3, { to: addressOf(1), port: PEER_PORT, ...opts });
  const postFromC = (path, body) => {
    const text = JSON.stringify(body);
    return fromC({
      method: "POST",
      path,
      headers: { Host: `${addressOf(1)}:${PEER_PORT}`, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) },
      body: text,
    });
  };

  // The token the owner sent to C's listener for `requestId`.
  async function tokenAtC(requestId) {
    const answer = await waitFor(
      `answer to ${requestId}`,
      () => lines.find((l) => l.path === "/api/access/respond" && JSON.parse(l.body).requestId === requestId),
      EVENT_MS,
    );
    return JSON.parse(answer.body).token;
  }
  const getFromC = (params, headers = {}) =>
    fromC({ path: `/api/access/download?${form(params)}`, headers: { Host: `${addressOf(1)}:${PEER_PORT}`, ...headers } });

  async function grantTo(requestId, roots) {
    const request = await waitFor("access-request", async () => (await heard(A, "access-request")).find((r) => r.requestId === requestId), EVENT_MS);
    await callFromPage(A.page, "respond_remote_access", { requestId: request.requestId, approved: true, roots });
    return request;
  }

  test("a device at level 1 is refused; after pairing the visitor gets one grant of the outermost root", async () => {
    await callFromPage(B.page, "set_trust_level", { peerId: A.id, nickname: "Alder", level: 1 });
    await assert.rejects(callFromPage(B.page, "start_remote_access", { peerId: A.id }));
    assert.deepEqual(await heard(A, "access-request"), []);

    const pairing = await callFromPage(B.page, "start_trust_pairing", { peerId: A.id });
    await callFromPage(A.page, "respond_trust_request", { requestId: pairing.requestId, code: pairing.code, accept: true });
    await waitFor("paired", async () => (await callFromPage(B.page, "get_trusted_peers")).some((p) => p.id === A.id && p.level === 2), EVENT_MS);

    await callFromPage(B.page, "start_remote_access", { peerId: A.id });
    const request = await waitFor("access-request", async () => (await heard(A, "access-request"))[0], EVENT_MS);
    assert.equal(request.from, B.id);
    assert.equal(request.fromIp, addressOf(2));
    await callFromPage(A.page, "respond_remote_access", { requestId: request.requestId, approved: true, roots: [root, join(root, "sub"), root] });
    const granted = await waitFor("granted", async () => (await heard(B, "access-state")).filter((s) => s.status === "granted"), EVENT_MS);
    assert.equal(granted.length, 1);
    assert.deepEqual(granted[0].roots, [root]);
    assert.equal("message" in granted[0], false);

    const top = await callFromPage(B.page, "list_remote_access", { peerId: A.id });
    assert.deepEqual(top.entries.map((e) => e.path), [root]);
    const listing = await callFromPage(B.page, "list_remote_access", { peerId: A.id, path: root, enter: true });
    assert.deepEqual(listing.entries.map((e) => e.name), ["alpha", "Beta", "sub", "A.txt", "b.txt", "clip.bin"]);
  });

  test("the token goes to the request's source, and forgeries in another device's name are refused", async () => {
    // C names a device id of its own but claims B's address: the answer
    // still comes back to C.
    const asked = await postFromC("/api/access/request", {
      requestId: "from-c-1",
      from: "device-c",
      fromName: "Cedar",
      fromIp: addressOf(2),
      fromPort: LISTENER_PORT,
    });
    assert.equal(asked.status, 200);
    await grantTo("from-c-1", [root]);
    const answer = await waitFor("answer at C", () => lines.find((l) => l.path === "/api/access/respond"), EVENT_MS);
    const token = JSON.parse(answer.body).token;
    assert.match(token, /^[0-9a-f-]{36}$/);

    // C writes B's id into a request and a reselection: A refuses both, and
    // B's session stays.
    for (const reselect of [false, true]) {
      const forged = await postFromC("/api/access/request", { requestId: `forged-${reselect}`, from: B.id, fromIp: addressOf(3), fromPort: LISTENER_PORT, reselect });
      assert.equal(forged.status, 403);
    }
    assert.ok((await callFromPage(B.page, "list_remote_access", { peerId: A.id })).entries.length > 0);

    const get = (params, headers = {}, route = "download") =>
      fromC({ path: `/api/access/${route}?${form(params)}`, headers: { Host: `${addressOf(1)}:${PEER_PORT}`, ...headers } });
    const cases = [
      { params: { token: "wrong", path: join(root, "b.txt") }, status: 403, expired: true },
      { params: { token, path: `${root}/sub/../../outside/secret.txt` }, status: 403 },
      { params: { token, path: join(root, "link.txt") }, status: 403 },
      { params: { token, path: "shared/b.txt" }, status: 403 },
      { params: { token, path: `${join(root, "b.txt")}\0` }, status: 403 },
      { params: { token, path: `${root}\0` }, status: 403, route: "list" },
      { params: { token, path: "\0" }, status: 403, route: "list" },
      { params: { token, path: join(root, "b.txt") }, status: 200, body: "bee" },
    ];
    const expiredText = (await get(cases[0].params)).body;
    const outsideText = (await get(cases[1].params)).body;
    assert.notEqual(expiredText, outsideText);
    for (const c of cases) {
      const res = await get(c.params, {}, c.route);
      assert.equal(res.status, c.status, JSON.stringify(c));
      if (c.status === 403) assert.equal(res.body, c.expired ? expiredText : outsideText);
      if (c.body) assert.equal(res.body, c.body);
      assert.equal(res.headers["access-control-allow-origin"], undefined);
    }
    writeFileSync(join(root, "gone.txt"), "x");
    unlinkSync(join(root, "gone.txt"));
    assert.equal((await get({ token, path: join(root, "gone.txt") })).status, 404);

    // The range table straight from the owner.
    const file = join(root, "clip.bin");
    const all = Buffer.alloc(5000);
    for (let i = 0; i < all.length; i++) all[i] = i % 251;
    const ranges = [
      { range: "bytes=0-1023", status: 206, start: 0, end: 1023 },
      { range: "bytes=4990-", status: 206, start: 4990, end: 4999 },
      { range: "bytes=-500", status: 206, start: 4500, end: 4999 },
      { range: "bytes=-9000", status: 206, start: 0, end: 4999 },
      { range: "bytes=0-999999", status: 206, start: 0, end: 4999 },
      { range: "bytes=5000-", status: 200, start: 0, end: 4999 },
      { range: "bytes=0-9,20-29", status: 200, start: 0, end: 4999 },
      { range: "bytes=+5-9", status: 206, start: 5, end: 9 },
    ];
    for (const r of ranges) {
      const res = await get({ token, path: file, preview: 1 }, { Range: r.range });
      assert.equal(res.status, r.status, r.range);
      assert.equal(res.headers["content-length"], String(r.end - r.start + 1), r.range);
      if (r.status === 206) assert.equal(res.headers["content-range"], `bytes ${r.start}-${r.end}/5000`);
      assert.equal(Buffer.from(res.body, "utf8").length > 0, true);
    }
  });

  test("the preview proxy serves only its own loopback callers with the secret", async () => {
    const url = new URL(await callFromPage(B.page, "remote_access_preview_url", { peerId: A.id, path: join(root, "b.txt") }));
    assert.equal(url.hostname, "127.0.0.1");
    const viaB = (path, headers = {}) => net.request(2, { port: PEER_PORT, path, headers: { Host: `127.0.0.1:${PEER_PORT}`, ...headers } });
    const ok = await viaB(url.pathname + url.search);
    assert.equal(ok.status, 200);
    assert.equal(ok.body, "bee");
    assert.equal(ok.headers["x-content-type-options"], "nosniff");
    assert.equal(ok.headers["content-security-policy"], "sandbox");
    assert.equal(ok.headers["access-control-allow-origin"], undefined);
    const part = await viaB(url.pathname + url.search, { Range: "bytes=1-1" });
    assert.equal(part.status, 206);
    assert.equal(part.body, "e");

    const noSecret = new URLSearchParams(url.search);
    noSecret.delete("key");
    assert.equal((await viaB(`${url.pathname}?${noSecret}`)).status, 403);
    const fromOutside = await net.request(3, { to: addressOf(2), port: PEER_PORT, path: url.pathname + url.search, headers: { Host: `127.0.0.1:${PEER_PORT}` } });
    assert.equal(fromOutside.status, 403);
  });

  test("a page of another local origin cannot read a granted file through the proxy", async () => {
    const url = await callFromPage(B.page, "remote_access_preview_url", { peerId: A.id, path: join(root, "b.txt") });
    const read = await B.page.evaluate(async (u) => {
      try {
        const res = await fetch(u);
        return await res.text();
      } catch (e) {
        return `refused: ${e}`;
      }
    }, url);
    assert.match(read, /^refused/);
  });

  test("a middle range of a 1 GiB file comes back exactly, and a reselection retires the old token", async () => {
    const big = join(root, "big.bin");
    const middle = 512 * 1024 * 1024;
    const marker = "middle-of-the-file:".repeat(50);
    writeFileSync(big, "");
    truncateSync(big, 1024 * 1024 * 1024);
    const fd = openSync(big, "r+");
    writeSync(fd, marker, middle);
    closeSync(fd);
    const old = await tokenAtC("from-c-1");
    const res = await getFromC({ token: old, path: big, preview: 1 }, { Range: `bytes=${middle}-${middle + marker.length - 1}` });
    assert.equal(res.status, 206);
    assert.equal(res.headers["content-range"], `bytes ${middle}-${middle + marker.length - 1}/${1024 * 1024 * 1024}`);
    assert.equal(res.body, marker);

    // Through B's proxy, a reader that stops: A stops reading the file too,
    // a few socket buffers later.
    const url = new URL(await callFromPage(B.page, "remote_access_preview_url", { peerId: A.id, path: big }));
    const start = corvaneReadBytes(insts[0].process.pid);
    const reader = net.spawn(
      2,
      process.execPath,
      [slowReaderScript, JSON.stringify({ port: PEER_PORT, path: url.pathname + url.search, headers: { Host: `127.0.0.1:${PEER_PORT}` }, take: 8 * 1024 * 1024 })],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    await new Promise((resolve, reject) => {
      reader.stdout.on("data", (c) => String(c).includes("paused") && resolve());
      reader.once("exit", (code) => reject(new Error(`slow reader ended (${code})`)));
    });
    await sleep(1_000);
    const settled = corvaneReadBytes(insts[0].process.pid);
    await sleep(2_000);
    const later = corvaneReadBytes(insts[0].process.pid);
    reader.kill();
    assert.ok(later - settled < 16 * 1024 * 1024, `the owner read ${later - settled} bytes while the reader held still`);
    // Nor did it run ahead before the reader stopped: far less than the file.
    assert.ok(later - start < 96 * 1024 * 1024, `the owner read ${later - start} bytes for an 8 MiB read`);
    unlinkSync(big);

    await postFromC("/api/access/request", { requestId: "from-c-2", from: "device-c", fromPort: LISTENER_PORT, reselect: true });
    const request = await grantTo("from-c-2", [root]);
    assert.equal(request.reselect, true);
    const fresh = await tokenAtC("from-c-2");
    assert.notEqual(fresh, old);
    assert.equal((await getFromC({ token: old, path: join(root, "b.txt") })).status, 403);
    assert.equal((await getFromC({ token: fresh, path: join(root, "b.txt") })).body, "bee");
  });

  test("disconnect by the owner revokes the visitor at once", async () => {
    await callFromPage(A.page, "disconnect_remote_access", { peerId: B.id });
    const revoked = await waitFor("revoked", async () => (await heard(B, "access-state")).find((s) => s.status === "revoked"), 3_000, 100);
    assert.deepEqual(revoked.roots, []);
    await assert.rejects(callFromPage(B.page, "list_remote_access", { peerId: A.id }));
    await assert.rejects(callFromPage(A.page, "disconnect_remote_access", { peerId: B.id }));
  });

  test("a visitor that is killed loses its session once the owner stops hearing it", async () => {
    const before = (await heard(A, "access-request")).length;
    await callFromPage(B.page, "start_remote_access", { peerId: A.id });
    const request = await waitFor("access-request", async () => (await heard(A, "access-request"))[before], EVENT_MS);
    await callFromPage(A.page, "respond_remote_access", { requestId: request.requestId, approved: true, roots: [root] });
    const ended = async () => (await heard(A, "access-shared")).filter((s) => s.peerId === B.id && s.status === "ended").length;
    const endedBefore = await ended();
    await insts[1].kill();
    // Discovery forgets a silent peer after 12 s, the sweep looks every 3 s.
    await waitFor("session ended", async () => (await ended()) > endedBefore, 25_000, 500);
  });
});
