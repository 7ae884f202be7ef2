// Files between two real instances in one namespace network: one request
// below the limit, chunks at the limit, each checked by SHA-256 on arrival.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage } from "../lib/app.mjs";
import { makeFile, sha256, waitFor } from "../lib/files.mjs";

describe("file transfer between instances", () => {
  let net, work;
  const devices = [];
  before(() => {
    net = createNetwork(2);
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-files-"));
  });
  after(async () => {
    for (const d of devices) await d.inst.stop().catch(() => {});
    net.down();
    rmSync(work, { recursive: true, force: true });
  });

  test("one request below 100 MiB, 13 chunks at 100 MiB", async () => {
    const start = async (host, nickname) => {
      const folder = mkdtempSync(join(work, `in-${host}-`));
      const inst = await startInstance({ bin: defaultBinary(), network: net, host });
      const { page } = await openMainPage(inst);
      const call = (cmd, args = {}) => callFromPage(page, cmd, args);
      const self = await call("start_app", { nickname, downloadDir: folder });
      const d = { inst, call, self, folder };
      devices.push(d);
      return d;
    };
    const a = await start(1, "Alice");
    const b = await start(2, "Bob");
    await waitFor("A hears B", async () => (await a.call("get_peers")).some((p) => p.id === b.self.id), 5000);

    const small = makeFile(work, "小文件.bin", 3 * 1024 * 1024 + 17);
    const large = makeFile(work, "large.bin", 104857600);
    const sent = await a.call("send_files", { peerId: b.self.id, paths: [small, large] });
    assert.equal(sent.length, 2);

    const byName = async (name) =>
      (await b.call("get_history_page", { peerId: a.self.id, limit: 50 })).messages.find((m) => m.fileName === name);
    for (const [name, source] of [["小文件.bin", small], ["large.bin", large]]) {
      const got = await waitFor(`${name} done on B`, async () => {
        const m = await byName(name);
        return m && m.status === "done" ? m : null;
      }, 90000);
      assert.equal(await sha256(got.filePath), await sha256(source), name);
    }
    const mine = (await a.call("get_history_page", { peerId: b.self.id, limit: 50 })).messages.filter((m) => m.kind === "file");
    await waitFor("done on A", async () => {
      const now = (await a.call("get_history_page", { peerId: b.self.id, limit: 50 })).messages.filter((m) => m.kind === "file");
      return now.length === 2 && now.every((m) => m.status === "done");
    }, 10000);
    assert.equal(mine.length, 2);
  });
});
