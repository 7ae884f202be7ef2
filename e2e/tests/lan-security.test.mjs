// Two real instances and a third host that runs none: an attacker on the same
// network. What it forges (announcements, pairing answers and cancels,
// revocations, reused message ids, names that read backwards, chunk indexes
// that are no numbers) changes nothing on the victims; the two paired devices
// keep working when one of them changes its address.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createNetwork } from "../lib/instance.mjs";
import { makeFile, sleep, waitFor } from "../lib/files.mjs";
import { forgeRequest, historyOf, lanEvents, peerOf, sendDatagrams as sendFrom, startPair, trusts } from "../lib/lan.mjs";

const ATTACKER = 3;
// Longer than the silence after which an entry may move to a new address.
const MOVE_MS = 9_000;
const MiB = 1024 * 1024;

// Datagrams from the attacker's host.
const sendDatagrams = (net, to, datagrams) => sendFrom(net, ATTACKER, to, datagrams);

describe("an attacker host on the network", () => {
  let net;
  let a;
  let b;
  let work;
  const forge = (target, path, body, headers = {}) => forgeRequest(net, ATTACKER, target, path, body, headers);

  before(async () => {
    net = createNetwork(3);
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-attacker-"));
    [a, b] = await startPair(net);
  });
  after(async () => {
    for (const d of [a, b]) await d?.inst.stop().catch(() => {});
    net?.down();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("a forged announcement neither moves a device nor catches its texts", async () => {
    const before = await peerOf(a, b.self.id);
    const forged = (ip) =>
      JSON.stringify({ app: "corvane", v: 1, id: b.self.id, nickname: "Bob", ip, port: 40000, ts: Date.now(), platform: "linux" });
    for (let round = 0; round < 3; round++) {
      sendDatagrams(net, a.address, [forged(net.address(ATTACKER)), forged("127.0.0.1")]);
      sendDatagrams(net, `${a.address.split(".").slice(0, 3).join(".")}.255`, [forged(net.address(ATTACKER))]);
      await sleep(500);
    }
    const after = await peerOf(a, b.self.id);
    assert.equal(after.ip, before.ip);
    assert.equal(after.port, before.port);
    const sent = await a.call("send_text", { peerId: b.self.id, text: "for Bob only" });
    assert.equal(sent.status, "done");
    await waitFor("B has the text", async () => (await historyOf(b, a.self.id)).some((m) => m.id === sent.id), 5_000);
  });

  test("forged pairing answers, cancels and revocations change nothing", async () => {
    const started = await a.call("start_trust_pairing", { peerId: b.self.id });
    const request = await waitFor("B is asked", async () => (await lanEvents(b, "trust-request")).at(-1), 10_000);
    assert.ok(started);

    // The request id seen on the network is all the attacker has.
    const approval = { requestId: request.requestId, approved: true, from: b.self.id, fromName: "Bob", fromIp: b.address, ts: Date.now() };
    const answered = await forge(a, "/api/trust/respond", approval);
    assert.equal(JSON.parse(answered.body).ok, false, answered.body);
    assert.equal(await trusts(a, b.self.id), false);
    const cancelled = await forge(b, "/api/trust/cancel", { requestId: request.requestId, from: a.self.id });
    assert.equal(cancelled.status, 200);
    assert.deepEqual(await lanEvents(b, "trust-cancel"), []);

    // The genuine answer still finds the request and the pairing.
    await b.call("respond_trust_request", { requestId: request.requestId, code: request.code, accept: true });
    await waitFor("A trusts B", async () => trusts(a, b.self.id), 5_000);
    assert.equal(await trusts(b, a.self.id), true);

    const revoked = await forge(b, "/api/trust/revoke", { from: a.self.id, fromName: "Alice", ts: Date.now() });
    assert.equal(revoked.status, 403);
    assert.equal(await trusts(b, a.self.id), true);
    assert.deepEqual(await lanEvents(b, "trust-revoked"), []);
  });

  test("a reused message id is refused and the records stay", async () => {
    const theirs = await a.call("send_text", { peerId: b.self.id, text: "the original" });
    const mine = await b.call("send_text", { peerId: a.self.id, text: "Bob's own" });
    await waitFor("B has A's text", async () => (await historyOf(b, a.self.id)).some((m) => m.id === theirs.id), 5_000);
    const cases = [
      { what: "a message of the peer", id: theirs.id, text: "rewritten" },
      { what: "this device's own message", id: mine.id, text: "Bob's own" },
    ];
    for (const c of cases) {
      const res = await forge(b, "/api/message", { id: c.id, from: a.self.id, fromName: "Alice", fromIp: "", text: c.text, ts: 1 });
      assert.equal(res.status, 409, c.what);
      const upload = await forge(b, "/api/upload/init", { id: c.id, fileName: "x.bin", size: 3, from: a.self.id, fromName: "Alice", fromIp: "", ts: 1, batchId: null });
      assert.equal(upload.status, 409, c.what);
    }
    const kept = await historyOf(b, a.self.id);
    const byId = (id) => kept.find((m) => m.id === id);
    assert.equal(byId(theirs.id).text, "the original");
    assert.equal(byId(theirs.id).direction, "in");
    assert.equal(byId(mine.id).text, "Bob's own");
    assert.equal(byId(mine.id).direction, "out");
  });

  test("names lose the right-to-left override; a chunk index that is no number is refused", async () => {
    const mallory = "mallory-device-1";
    const text = await forge(a, "/api/message", { id: "m-rlo", from: mallory, fromName: "Mal\u202Egpj.exe", fromIp: "", text: "hi", ts: 1 });
    assert.equal(text.status, 200, text.body);
    const init = await forge(a, "/api/upload/init", {
      id: "f-rlo", fileName: "invoice\u202Etxt.exe", size: 3, from: mallory, fromName: "Mal\u202Egpj.exe", fromIp: "", ts: 1, batchId: null,
    });
    assert.equal(init.status, 200, init.body);
    const records = await historyOf(a, mallory);
    assert.equal(records.find((m) => m.id === "m-rlo").peerName, "Malgpj.exe");
    assert.equal(records.find((m) => m.id === "f-rlo").fileName, "invoicetxt.exe");
    assert.equal((await peerOf(a, mallory)).nickname, "Malgpj.exe");
    assert.equal((await peerOf(a, mallory)).ip, net.address(ATTACKER));

    const chunk = await forge(a, "/api/upload/chunk", "abc", {
      "content-type": "application/octet-stream",
      "x-lan-upload-id": "f-rlo",
      "x-lan-chunk-index": "zz",
    });
    assert.equal(chunk.status, 400);
    const good = await forge(a, "/api/upload/chunk", "abc", {
      "content-type": "application/octet-stream",
      "x-lan-upload-id": "f-rlo",
      "x-lan-chunk-index": "0",
    });
    assert.equal(good.status, 200, good.body);
  });

  test("a forged retry makes the sender send nothing", async () => {
    const recordOf = async (d, peer, id) => (await historyOf(d, peer)).find((m) => m.id === id);
    net.limitRate(1, "40mbit");
    try {
      const [m] = await a.call("send_files", { peerId: b.self.id, paths: [makeFile(work, "held.bin", 40 * MiB)] });
      await waitFor("B receives", async () => (await recordOf(b, a.self.id, m.id))?.status === "receiving", 20_000, 100);
      await b.call("set_receive_paused", { id: m.id, paused: true });
      await waitFor("A paused", async () => (await recordOf(a, b.self.id, m.id))?.status === "paused", 10_000, 100);

      const retry = await forge(a, "/api/upload/retry", { id: m.id, from: b.self.id, fromName: "Bob", fromIp: b.address, ts: Date.now() });
      assert.equal(retry.status, 403);
      await sleep(1_500);
      assert.equal((await recordOf(a, b.self.id, m.id)).status, "paused");
      assert.equal((await recordOf(b, a.self.id, m.id)).status, "paused");
      assert.equal((await historyOf(b, a.self.id)).filter((x) => x.id === m.id).length, 1);
    } finally {
      net.limitRate(1, null);
    }
  });

  test("two paired devices keep working when one changes its address", async () => {
    assert.equal(await trusts(a, b.self.id), true);
    const prefix = b.address.split(".").slice(0, 3).join(".");
    const moved = `${prefix}.77`;
    // The new address first, promoted when the old one goes, so the link never loses its routes.
    net.run(b.host, "sysctl", ["-q", "-w", "net.ipv4.conf.eth0.promote_secondaries=1"]);
    net.run(b.host, "ip", ["addr", "add", `${moved}/24`, "broadcast", `${prefix}.255`, "dev", "eth0"]);
    net.run(b.host, "ip", ["addr", "del", `${b.address}/24`, "dev", "eth0"]);
    net.run(b.host, "ip", ["route", "replace", "default", "dev", "eth0"]);
    b.address = moved;

    await waitFor("A follows B", async () => (await peerOf(a, b.self.id))?.ip === moved, MOVE_MS + 6_000);
    const there = await a.call("send_text", { peerId: b.self.id, text: "after the move" });
    assert.equal(there.status, "done");
    const back = await b.call("send_text", { peerId: a.self.id, text: "from the new address" });
    assert.equal(back.status, "done");
    await waitFor("B has it", async () => (await historyOf(b, a.self.id)).some((m) => m.id === there.id), 5_000);
    await waitFor("A has it", async () => (await historyOf(a, b.self.id)).some((m) => m.id === back.id), 5_000);
    assert.equal(await trusts(a, b.self.id), true);
    assert.equal(await trusts(b, a.self.id), true);
  });
});
