// Front-end benchmark of the remote file explorer: time from choosing a
// remote folder of 10,000 entries in the tree to its first painted cards,
// against a folder of 10 in the same run.
//
// The owner is played by the page's own bridge: the bench answers the
// remote-access commands of the page itself (listings, liveness, the grant)
// so that only the front end is measured, not the network.
//
// Run as root (the instance and Chromium live in a network namespace of
// their own): node bench/ui/remote-explorer.mjs
// CORVANE_BIN picks the program (default build/release/corvane, built by
// `scripts/build release`); CORVANE_BENCH_ROUNDS the rounds (default 7, the
// median counts).

import { spawnSync } from "node:child_process";
import { join, resolve } from "node:path";

import { completeSetup, openMainPage, receiveFolder } from "../../e2e/lib/app.mjs";
import { repoRoot, startInstance } from "../../e2e/lib/instance.mjs";

const BIG = 10_000;
const SMALL = 10;
const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 7);
const OWNER = "bench-owner";

const bin = resolve(repoRoot, process.env.CORVANE_BIN ?? "build/release/corvane");
if (!process.env.CORVANE_BIN) {
  const built = spawnSync(join(repoRoot, "scripts/build"), ["release"], { stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs in the page before its scripts: the bridge socket answers the
// remote-access commands itself; every other call goes to the core.
function fakeOwner([owner, big, small, rounds]) {
  const Native = window.WebSocket;
  const folders = [];
  for (let r = 0; r < rounds; r++) folders.push(`/bench/big-${r}`, `/bench/small-${r}`);
  const entry = (path, isDir, size) => ({ name: path.split("/").pop(), path, isDir, size, modified: 1_700_000_000_000 });
  const listing = (path) => {
    if (path === "") return { path, entries: folders.map((p) => entry(p, true, 0)) };
    const n = path.includes("/big-") ? big : small;
    const entries = [];
    for (let i = 0; i < n; i++) entries.push(entry(`${path}/file-${String(i).padStart(5, "0")}.txt`, false, 1000 + i));
    return { path, entries };
  };
  const answers = {
    get_peers: () => [{ id: owner, nickname: "Owner", ip: "10.0.0.9", port: 47811, lastSeen: Date.now(), platform: "linux" }],
    get_trusted_peers: () => [{ id: owner, nickname: "Owner", level: 2, since: 0 }],
    start_remote_access: () => null,
    remote_access_alive: () => true,
    list_remote_access: (args) => listing(args.path ?? ""),
    remote_access_preview_url: () => "",
  };
  window.__benchSockets = [];
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      window.__benchSockets.push(this);
    }
    send(data) {
      let frame = null;
      try {
        frame = JSON.parse(data);
      } catch {}
      const answer = frame?.type === "call" ? answers[frame.cmd] : undefined;
      if (!answer) return super.send(data);
      const value = answer(frame.args ?? {});
      setTimeout(() => this.dispatchEvent(new MessageEvent("message", { data: JSON.stringify({ type: "result", id: frame.id, ok: true, value }) })), 0);
    }
  };
}

// Chooses the tree's folder `path` and answers the milliseconds until its
// cards are in the document and one frame has been painted.
function openTime(page, path) {
  return page.evaluate(
    (p) =>
      new Promise((done) => {
        const node = document.querySelector(`[data-testid="tree-node"][data-path="${p}"]`);
        const t0 = performance.now();
        const ready = () => document.querySelector(`[data-testid="entry"][data-name="file-00000.txt"]`) && document.querySelector('[data-testid="explorer-address"] .current')?.textContent === p.split("/").pop();
        const finish = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
        const mo = new MutationObserver(() => {
          if (!ready()) return;
          mo.disconnect();
          finish();
        });
        mo.observe(document.body, { childList: true, subtree: true, characterData: true });
        node.click();
      }),
    path,
  );
}

async function main() {
  const inst = await startInstance({ bin });
  try {
    const { page } = await openMainPage(inst, { viewport: { width: 1280, height: 800 } });
    await completeSetup(page, { nickname: "Bench", folder: receiveFolder() });
    await page.addInitScript(fakeOwner, [OWNER, BIG, SMALL, ROUNDS]);
    await page.reload();
    await page.getByTestId("group-trusted").waitFor({ timeout: 30_000 });
    const row = page.getByTestId(`device-row-${OWNER}`);
    if (!(await row.waitFor({ timeout: 3_000 }).then(() => true, () => false))) await page.getByTestId("group-trusted").click();
    await row.waitFor({ timeout: 10_000 });
    await page.getByTestId(`device-more-${OWNER}`).click();
    await page.getByTestId("menu-shared-files").click();
    await page.getByTestId("remote-page").waitFor();
    // The owner's grant, as the core would announce it.
    await page.evaluate((owner) => {
      const payload = { event: "access-state", payload: { peerId: owner, peerName: "Owner", status: "granted", roots: ["/bench"] } };
      const data = JSON.stringify({ type: "event", event: "lan-event", payload });
      for (const ws of window.__benchSockets) if (ws.readyState === 1) ws.dispatchEvent(new MessageEvent("message", { data }));
    }, OWNER);
    await page.locator('[data-testid="tree-node"][data-path="/bench/big-0"]').waitFor({ timeout: 10_000 });

    const big = [];
    const small = [];
    for (let r = 0; r < ROUNDS; r++) {
      small.push(await openTime(page, `/bench/small-${r}`));
      big.push(await openTime(page, `/bench/big-${r}`));
    }
    const cards = await page.getByTestId("entry").count();
    const b = median(big);
    const s = median(small);
    console.log(`first painted cards of ${BIG} entries: ${b.toFixed(1)} ms (median of ${ROUNDS}; ${cards} cards built)`);
    console.log(`first painted cards of ${SMALL} entries: ${s.toFixed(1)} ms`);
    console.log(`ratio: ${(b / s).toFixed(2)}`);
  } finally {
    await inst.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
