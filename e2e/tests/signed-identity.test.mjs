// Proof of identity between paired devices, across three hosts: the victim,
// its paired device and an attacker that runs no instance. Pairing hands
// over the devices' keys; from then on the attacker's announcements
// (forged, or recorded from the real device and sent again) and its
// requests in the paired device's name change nothing, even while the real
// device is silent. The paired device then comes back at a new address and
// is followed at once, because its announcements are signed.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createNetwork } from "../lib/instance.mjs";
import { sleep, waitFor } from "../lib/files.mjs";
import { DISCOVERY_PORT, forgeRequest, historyOf, lanEvents, peerOf, sendDatagrams as sendFrom, startPair, trusts } from "../lib/lan.mjs";

const ATTACKER = 3;
// Past the silence after which an unsigned entry may move, well short of expiry.
const SILENT_MS = 6_500;

const storedKey = (d, id) => JSON.parse(readFileSync(join(d.inst.dataDir, "trust.json"), "utf8")).find((p) => p.id === id)?.publicKey;

// The announcements of `id` the attacker's host hears within `ms`.
function recordAnnouncements(net, id, ms) {
  const script = `
    const s = require("node:dgram").createSocket({ type: "udp4", reuseAddr: true });
    const [port, id, ms] = JSON.parse(process.argv[1]);
    const heard = [];
    s.on("message", (m) => { try { if (JSON.parse(m).id === id) heard.push(m.toString()); } catch {} });
    s.bind(port, () => setTimeout(() => { s.close(); process.stdout.write(JSON.stringify(heard)); }, ms));`;
  return JSON.parse(net.run(ATTACKER, process.execPath, ["-e", script, JSON.stringify([DISCOVERY_PORT, id, ms])]));
}

const sendDatagrams = (net, to, datagrams) => sendFrom(net, ATTACKER, to, datagrams);

describe("a paired device proves who it is", () => {
  let net;
  let a;
  let b;
  let recorded = [];
  const forge = (target, path, body, headers = {}) => forgeRequest(net, ATTACKER, target, path, body, headers);

  before(async () => {
    net = createNetwork(3);
    [a, b] = await startPair(net);
  });
  after(async () => {
    for (const d of [a, b]) await d?.inst.stop().catch(() => {});
    net?.down();
  });

  test("pairing hands each device the other's key, which its announcements prove", async () => {
    await a.call("start_trust_pairing", { peerId: b.self.id });
    const request = await waitFor("B is asked", async () => (await lanEvents(b, "trust-request")).at(-1), 10_000);
    await b.call("respond_trust_request", { requestId: request.requestId, code: request.code, accept: true });
    await waitFor("A trusts B", async () => trusts(a, b.self.id), 5_000);
    assert.equal(await trusts(b, a.self.id), true);

    const keyOfB = storedKey(a, b.self.id);
    const keyOfA = storedKey(b, a.self.id);
    assert.match(keyOfB ?? "", /^[0-9a-f]{64}$/);
    assert.match(keyOfA ?? "", /^[0-9a-f]{64}$/);
    assert.notEqual(keyOfA, keyOfB);
    // Command results keep their fields as they were.
    assert.equal("publicKey" in (await a.call("get_trusted_peers"))[0], false);

    recorded = recordAnnouncements(net, b.self.id, 3_000);
    assert.ok(recorded.length > 0, "the attacker hears B");
    for (const text of recorded) {
      const heard = JSON.parse(text);
      assert.equal(heard.publicKey, keyOfB);
      assert.match(heard.sig, /^[0-9a-f]{128}$/);
    }
  });

  test("while the device is silent, forged and recorded announcements move nothing", async () => {
    const home = b.address;
    const attacker = net.address(ATTACKER);
    net.run(b.host, "ip", ["link", "set", "eth0", "down"]);
    await sleep(SILENT_MS);

    const forged = JSON.stringify({ app: "corvane", v: 1, id: b.self.id, nickname: "Bob", ip: attacker, port: 40000, ts: Date.now(), platform: "linux" });
    const resigned = JSON.parse(recorded.at(-1));
    resigned.port = 40000;
    resigned.ts = Date.now();
    const prefix = a.address.split(".").slice(0, 3).join(".");
    for (let round = 0; round < 3; round++) {
      const datagrams = [forged, JSON.stringify(resigned), ...recorded];
      sendDatagrams(net, a.address, datagrams);
      sendDatagrams(net, `${prefix}.255`, datagrams);
      await sleep(300);
    }
    // The entry stays where the device was, or is gone once its silence has
    // lasted long enough: never at the attacker's address or port.
    const seen = await peerOf(a, b.self.id);
    assert.equal(seen?.ip ?? home, home);
    assert.notEqual(seen?.port, 40000);
  });

  test("requests in the paired device's name are refused without its signature", async () => {
    const attempts = [
      { path: "/api/message", body: { id: randomUUID(), from: b.self.id, fromName: "Bob", fromIp: "", text: "forged", ts: 1 } },
      {
        what: "with signature headers that prove nothing",
        path: "/api/message",
        body: { id: randomUUID(), from: b.self.id, fromName: "Bob", fromIp: "", text: "forged", ts: 1 },
        headers: { "x-corvane-device": b.self.id, "x-corvane-time": String(Date.now()), "x-corvane-signature": "0".repeat(128) },
      },
      { path: "/api/trust/request", body: { requestId: randomUUID(), code: "1234", from: b.self.id, fromName: "Bob", fromPort: 40000 } },
      { path: "/api/trust/revoke", body: { from: b.self.id, fromName: "Bob", ts: Date.now() } },
      { path: "/api/upload/init", body: { id: randomUUID(), fileName: "x.bin", size: 3, from: b.self.id, fromName: "Bob", fromIp: "", ts: 1, batchId: null } },
    ];
    for (const { what, path, body, headers } of attempts) {
      const res = await forge(a, path, body, headers);
      assert.equal(res.status, 403, `${what ?? path}: ${res.status} ${res.body}`);
    }
    assert.equal(await trusts(a, b.self.id), true);
    assert.equal((await historyOf(a, b.self.id)).some((m) => m.text === "forged" || m.fileName === "x.bin"), false);
    assert.deepEqual(await lanEvents(a, "trust-request"), []);
    assert.deepEqual(await lanEvents(a, "trust-revoked"), []);
  });

  test("the device comes back at a new address and is followed at once", async () => {
    const prefix = b.address.split(".").slice(0, 3).join(".");
    const moved = `${prefix}.78`;
    // The new address stays when the old one, the primary, goes.
    net.run(b.host, "sysctl", ["-q", "-w", "net.ipv4.conf.eth0.promote_secondaries=1"]);
    net.run(b.host, "ip", ["addr", "add", `${moved}/24`, "broadcast", `${prefix}.255`, "dev", "eth0"]);
    net.run(b.host, "ip", ["addr", "del", `${b.address}/24`, "dev", "eth0"]);
    net.run(b.host, "ip", ["link", "set", "eth0", "up"]);
    net.run(b.host, "ip", ["route", "replace", "default", "dev", "eth0"]);
    b.address = moved;

    await waitFor("A follows B", async () => (await peerOf(a, b.self.id))?.ip === moved, 10_000);
    // What the attacker recorded at the old address does not take it back.
    sendDatagrams(net, a.address, recorded);
    await sleep(500);
    assert.equal((await peerOf(a, b.self.id)).ip, moved);

    // B lost A while its link was down; A announces itself again soon.
    await waitFor("B hears A again", async () => peerOf(b, a.self.id), 10_000);
    const there = await a.call("send_text", { peerId: b.self.id, text: "after the move" });
    assert.equal(there.status, "done");
    const back = await b.call("send_text", { peerId: a.self.id, text: "signed from the new address" });
    assert.equal(back.status, "done");
    await waitFor("B has it", async () => (await historyOf(b, a.self.id)).some((m) => m.id === there.id), 5_000);
    await waitFor("A has it", async () => (await historyOf(a, b.self.id)).some((m) => m.id === back.id), 5_000);
    assert.equal(await trusts(a, b.self.id), true);
    assert.equal(await trusts(b, a.self.id), true);
  });
});
