// Nothing acknowledged is lost to a SIGKILL. Two real instances, each in its
// own namespace host: Alder sends texts, and now and then a file, to Birch
// without pause; Birch is killed at random moments and started again on the
// same data, and every fifth kill takes Alder instead. Afterwards every text
// and file that Birch acknowledged (Alder has it "done") is in Birch's
// history, every message whose send command returned is in Alder's, and
// neither store was set aside as corrupt.
//
// CORVANE_E2E_HISTORY_KILLS sets the number of kills (default 12); the long
// run is CORVANE_E2E_HISTORY_KILLS=100 (about five minutes).

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage } from "../lib/app.mjs";
import { makeFile, sleep, waitFor } from "../lib/files.mjs";

const KILLS = Number(process.env.CORVANE_E2E_HISTORY_KILLS ?? 12);
// How long a started instance lives before its kill, in ms.
const LIFETIME_MS = [150, 1200];
const KiB = 1024;

const randomIn = ([lo, hi]) => lo + Math.floor(Math.random() * (hi - lo));

describe("history under SIGKILL", () => {
  let work;
  let net;
  const instances = [];

  before(() => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-history-crash-"));
    net = createNetwork(2);
  });
  after(async () => {
    for (const inst of instances) await inst.stop().catch(() => {});
    net?.down();
    rmSync(work, { recursive: true, force: true });
  });

  // An instance on `host` with data and receive folders that outlive it.
  function side(host, nickname) {
    const d = { host, nickname, dataDir: mkdtempSync(join(work, `data-${host}-`)), folder: mkdtempSync(join(work, `in-${host}-`)) };
    d.start = async () => {
      let inst;
      try {
        inst = await startInstance({ bin: defaultBinary(), network: net, host, dataDir: d.dataDir });
      } catch {
        // A start slowed past the harness's limit by a loaded machine gets
        // one more try; a start that hangs fails both.
        inst = await startInstance({ bin: defaultBinary(), network: net, host, dataDir: d.dataDir });
      }
      instances.push(inst);
      // One browser per side, reused by each new instance of it.
      d.browser ??= await inst.launchBrowser();
      const { page, context } = await openMainPage(inst, { browser: d.browser });
      d.inst = inst;
      d.context = context;
      d.call = (cmd, args = {}) => callFromPage(page, cmd, args);
      d.self = await d.call("start_app", { nickname, downloadDir: d.folder });
      d.up = true;
    };
    d.kill = async () => {
      d.up = false;
      const ended = await d.inst.kill("SIGKILL");
      assert.equal(ended.signal, "SIGKILL");
      await d.context.close().catch(() => {});
    };
    return d;
  }

  const historyOf = async (d, peer) => (await d.call("get_history_page", { peerId: peer.self.id, limit: 1_000_000 })).messages;
  const corruptStores = (d) => readdirSync(d.dataDir).filter((n) => n.includes(".corrupt-"));

  test(`${KILLS} kills at random moments lose nothing acknowledged`, { timeout: 120_000 + KILLS * 6_000 }, async (t) => {
    const alder = side(1, "Alder");
    const birch = side(2, "Birch");
    await alder.start();
    await birch.start();
    await waitFor("Alder hears Birch", async () => (await alder.call("get_peers")).some((p) => p.id === birch.self.id && p.port > 0), 20_000);

    // Ids whose send command returned: Alder's own messages.
    const returned = new Set();
    let sending = true;
    let n = 0;
    const sender = (async () => {
      while (sending) {
        if (!alder.up) {
          await sleep(20);
          continue;
        }
        n += 1;
        try {
          if (n % 40 === 0) {
            const file = makeFile(work, `f-${n}.bin`, randomIn([1, 300]) * KiB);
            for (const m of await alder.call("send_files", { peerId: birch.self.id, paths: [file] })) returned.add(m.id);
          } else {
            const m = await alder.call("send_text", { peerId: birch.self.id, text: `text ${n}` });
            returned.add(m.id);
          }
        } catch {
          // Birch down (the send fails) or Alder killed mid-call (no answer).
          await sleep(10);
        }
      }
    })();

    try {
      for (let kill = 1; kill <= KILLS; kill += 1) {
        const victim = kill % 5 === 0 ? alder : birch;
        await sleep(randomIn(LIFETIME_MS));
        await victim.kill();
        await victim.start();
      }
    } finally {
      // Also on a failure, so the loop does not outlive the test.
      sending = false;
    }
    await sender;

    const sent = await historyOf(alder, birch);
    const received = await historyOf(birch, alder);
    const sentIds = new Set(sent.map((m) => m.id));
    const receivedDone = new Map(received.filter((m) => m.status === "done").map((m) => [m.id, m]));
    const acknowledged = sent.filter((m) => m.direction === "out" && m.status === "done");

    const ownLost = [...returned].filter((id) => !sentIds.has(id));
    const textsLost = acknowledged.filter((m) => m.kind === "text" && !receivedDone.has(m.id)).map((m) => m.id);
    const filesLost = acknowledged.filter((m) => m.kind === "file" && !receivedDone.get(m.id)?.filePath).map((m) => m.id);
    const files = acknowledged.filter((m) => m.kind === "file").length;
    t.diagnostic(`${returned.size} sent, ${acknowledged.length - files} texts and ${files} files acknowledged`);
    assert.ok(acknowledged.some((m) => m.kind === "text"), "some texts were delivered");
    assert.deepEqual(ownLost, [], "own sent messages lost");
    assert.deepEqual(textsLost, [], "acknowledged texts lost");
    assert.deepEqual(filesLost, [], "received-file records lost");
    assert.deepEqual([...corruptStores(alder), ...corruptStores(birch)], [], "stores set aside as corrupt");
  });
});
