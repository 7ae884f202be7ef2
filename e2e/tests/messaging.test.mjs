// Two and three real instances, each in its own host of one namespace
// network: discovery, texts both ways, the offline queue, recall and the
// refusal to delete a favourite. Driven through each instance's own bridge.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage, receiveFolder } from "../lib/app.mjs";
import { waitFor } from "../lib/files.mjs";

// An instance with a data folder that outlives it, so it can be restarted.
async function device(net, host, nickname, dataDir) {
  const inst = await startInstance({ bin: defaultBinary(), network: net, host, env: { CORVANE_DATA_DIR: dataDir } });
  const { page } = await openMainPage(inst);
  const call = (cmd, args = {}) => callFromPage(page, cmd, args);
  const self = await call("start_app", { nickname, downloadDir: receiveFolder() });
  return { inst, page, call, self, started: Date.now() };
}

const peersOf = async (d) => (await d.call("get_peers")).map((p) => p.id).sort();
const historyOf = async (d, peerId) => (await d.call("get_history_page", { peerId, limit: 100 })).messages;

describe("messaging between instances", () => {
  let net;
  const dirs = [];
  const devices = [];
  const dataDir = () => {
    const d = mkdtempSync(join(tmpdir(), "corvane-e2e-data-"));
    dirs.push(d);
    return d;
  };

  before(() => {
    net = createNetwork(3);
  });
  after(async () => {
    for (const d of devices) await d.inst.stop().catch(() => {});
    net.down();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  test("discovery, texts both ways, offline queue, recall, favourites", async () => {
    const aDir = dataDir();
    const bDir = dataDir();
    const a = await device(net, 1, "Alice", aDir);
    const b = await device(net, 2, "Bob", bDir);
    devices.push(a, b);

    // Both list each other within 3 s of starting.
    await waitFor("A hears B", async () => (await peersOf(a)).includes(b.self.id), 3000);
    await waitFor("B hears A", async () => (await peersOf(b)).includes(a.self.id), 3000);

    // Texts both ways land in the other's history.
    const sent = await a.call("send_text", { peerId: b.self.id, text: "你好 Bob", rich: false });
    assert.equal(sent.status, "done");
    await waitFor("B has A's text", async () => (await historyOf(b, a.self.id)).some((m) => m.text === "你好 Bob"), 3000);
    const back = await b.call("send_text", { peerId: a.self.id, text: "hi Alice" });
    assert.equal(back.status, "done");
    await waitFor("A has B's text", async () => (await historyOf(a, b.self.id)).some((m) => m.text === "hi Alice"), 3000);

    // A third instance joins and all three agree.
    const c = await device(net, 3, "Carol", dataDir());
    devices.push(c);
    const all = [a.self.id, b.self.id, c.self.id].sort();
    for (const d of [a, b, c]) {
      await waitFor("three agree", async () => {
        const ids = [...(await peersOf(d)), d.self.id].sort();
        return JSON.stringify(ids) === JSON.stringify(all);
      }, 5000);
    }

    // A stopped peer disappears within 13 s.
    await c.inst.stop();
    devices.splice(devices.indexOf(c), 1);
    const gone = Date.now();
    await waitFor("C expires on A", async () => !(await peersOf(a)).includes(c.self.id), 14000, 250);
    assert.ok(Date.now() - gone <= 13500, `expired after ${Date.now() - gone} ms`);

    // Favourites cannot be deleted or recalled.
    await a.call("set_message_favorite", { id: sent.id, favorited: true });
    await assert.rejects(a.call("delete_message", { id: sent.id, peerId: b.self.id, recall: true }));
    assert.ok((await historyOf(b, a.self.id)).some((m) => m.id === sent.id));
    await a.call("set_message_favorite", { id: sent.id, favorited: false });

    // Recall removes the message on both sides.
    await a.call("delete_message", { id: sent.id, peerId: b.self.id, recall: true });
    await waitFor("recalled on B", async () => !(await historyOf(b, a.self.id)).some((m) => m.id === sent.id), 3000);
    assert.ok(!(await historyOf(a, b.self.id)).some((m) => m.id === sent.id));

    // Three texts to a stopped peer stay pending and arrive in order once it is back.
    await b.inst.stop();
    devices.splice(devices.indexOf(b), 1);
    await waitFor("B expires on A", async () => !(await peersOf(a)).includes(b.self.id), 14000, 250);
    const queued = [];
    for (const text of ["one", "two", "three"]) {
      const m = await a.call("send_text", { peerId: b.self.id, text });
      assert.equal(m.status, "pending");
      queued.push(m.id);
    }
    const b2 = await device(net, 2, "Bob", bDir);
    devices.push(b2);
    await waitFor("queued texts arrive", async () => {
      const got = (await historyOf(b2, a.self.id)).filter((m) => queued.includes(m.id));
      return got.length === 3 ? got : null;
    }, 3000 + 2500);
    const order = (await historyOf(b2, a.self.id)).filter((m) => queued.includes(m.id)).map((m) => m.text);
    assert.deepEqual(order, ["one", "two", "three"]);
    const mine = (await historyOf(a, b.self.id)).filter((m) => queued.includes(m.id));
    assert.ok(mine.every((m) => m.status === "done"), JSON.stringify(mine.map((m) => m.status)));
  });
});
