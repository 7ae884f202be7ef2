// Front-end benchmark of the conversation view, against an almost empty
// conversation in the same run:
//   - time from pressing a device row to the first painted page of a
//     conversation of 10,000 messages;
//   - frame times while 20 transfers of the open conversation get progress
//     every frame, against frames of an idle, almost empty conversation.
//
// Run as root (the instance and Chromium live in a network namespace of
// their own): node bench/ui/conversation.mjs
// CORVANE_BIN picks the program (default build/release/corvane, built by
// `scripts/build release`); CORVANE_BENCH_ROUNDS the rounds (default 7, the
// median counts).

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { completeSetup, openMainPage, receiveFolder } from "../../e2e/lib/app.mjs";
import { repoRoot, startInstance } from "../../e2e/lib/instance.mjs";

const BIG = 10_000;
const TRANSFERS = 20;
const ROUNDS = Number(process.env.CORVANE_BENCH_ROUNDS ?? 7);
const FRAME_SAMPLE_MS = 3_000;

const bin = resolve(repoRoot, process.env.CORVANE_BIN ?? "build/release/corvane");
if (!process.env.CORVANE_BIN) {
  const built = spawnSync(join(repoRoot, "scripts/build"), ["release"], { stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

function message(peerId, peerName, i, ts, extra = {}) {
  return {
    id: `${peerId}-m${i}`,
    peerId,
    peerName,
    direction: i % 3 === 0 ? "out" : "in",
    kind: "text",
    text: `Message ${i}: ${"a few words of ordinary text ".repeat(1 + (i % 4))}`,
    fileName: null,
    fileSize: null,
    filePath: null,
    status: "done",
    ts,
    seq: i + 1,
    senderTs: ts,
    errorMessage: null,
    favorited: false,
    rich: false,
    transferred: 0,
    durationMs: 0,
    batchId: null,
    ...extra,
  };
}

// A history with one conversation of BIG messages and one of a single
// message, both from devices that are not online (listed as offline).
function history() {
  const start = Date.now() - BIG * 1000;
  const list = [];
  for (let i = 0; i < BIG; i++) list.push(message("bench-big", "Big", i, start + i * 1000));
  list.push({ ...message("bench-small", "Small", 0, start), seq: BIG + 1 });
  return list;
}

// Presses the row of `peerId` and answers the milliseconds until the
// conversation's rows are in the document and one frame has been painted.
async function openTime(page, peerId) {
  return page.evaluate(
    (id) =>
      new Promise((done) => {
        const row = document.querySelector(`[data-testid="device-row-${id}"]`);
        const t0 = performance.now();
        const ready = () => {
          const panel = document.querySelector(`[data-testid="chat-panel"][data-peer-id="${id}"]`);
          return panel && panel.querySelector('[data-testid="message-row"]');
        };
        const finish = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
        const mo = new MutationObserver(() => {
          if (!ready()) return;
          mo.disconnect();
          finish();
        });
        mo.observe(document.body, { childList: true, subtree: true });
        row.click();
      }),
    peerId,
  );
}

// Frame intervals over `ms`, measured inside the page.
function frames(page, ms) {
  return page.evaluate(
    (span) =>
      new Promise((done) => {
        const out = [];
        let last = performance.now();
        const end = last + span;
        const tick = (now) => {
          out.push(now - last);
          last = now;
          if (now < end) requestAnimationFrame(tick);
          else done(out);
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );
}

// The functions that took the most time of their own, for finding where
// frames go (CORVANE_BENCH_PROFILE=1).
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const f = n.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
  for (const [k, v] of top) console.log(`${v.toFixed(1).padStart(8)} ms  ${k}`);
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), "corvane-bench-ui-"));
  let inst = null;
  try {
    // First run: set-up writes the configuration; the history goes in after.
    inst = await startInstance({ bin, env: { CORVANE_DATA_DIR: dataDir } });
    {
      const { page } = await openMainPage(inst);
      await completeSetup(page, { nickname: "Bench", folder: receiveFolder() });
    }
    await inst.stop();
    writeFileSync(join(dataDir, "history.json"), JSON.stringify(history()));

    inst = await startInstance({ bin, env: { CORVANE_DATA_DIR: dataDir } });
    const { page } = await openMainPage(inst, { viewport: { width: 1280, height: 800 } });

    // Events the bench adds arrive on the page's own bridge connection, as
    // if the core had sent them: the page's sockets are kept where the bench
    // can reach them.
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      window.__benchSockets = [];
      window.WebSocket = class extends Native {
        constructor(...a) {
          super(...a);
          window.__benchSockets.push(this);
        }
      };
    });
    await page.reload();
    await page.getByTestId("device-row-bench-big").waitFor({ timeout: 30_000 });

    const back = async () => {
      await page.getByRole("button", { name: /back to devices|返回设备/i }).click();
      await page.getByTestId("chat-panel").waitFor({ state: "detached" });
    };
    const big = [];
    const small = [];
    for (let r = 0; r < ROUNDS; r++) {
      small.push(await openTime(page, "bench-small"));
      await back();
      big.push(await openTime(page, "bench-big"));
      await back();
    }

    const lan = (event, payload) =>
      page.evaluate(
        ([e, p]) => {
          const data = JSON.stringify({ type: "event", event: "lan-event", payload: { event: e, payload: p } });
          for (const ws of window.__benchSockets) if (ws.readyState === 1) ws.dispatchEvent(new MessageEvent("message", { data }));
        },
        [event, payload],
      );

    // Idle frames of the almost empty conversation.
    await openTime(page, "bench-small");
    const idle = await frames(page, FRAME_SAMPLE_MS);
    await back();

    // Twenty transfers of the big conversation, each getting progress on
    // every frame.
    await openTime(page, "bench-big");
    const now = Date.now();
    const size = 500 * 1024 * 1024;
    const files = [];
    for (let i = 0; i < TRANSFERS; i++) {
      const m = message("bench-big", "Big", BIG + i, now + i, {
        id: `bench-transfer-${i}`,
        kind: "file",
        text: null,
        direction: "in",
        fileName: `transfer-${i}.bin`,
        fileSize: size,
        status: "receiving",
        seq: BIG + 10 + i,
      });
      files.push(m);
    }
    await lan("chat-messages", files);
    await page.getByTestId("transfer-card").nth(TRANSFERS - 1).waitFor({ timeout: 10_000 }).catch(() => {});
    // The pump runs inside the page: every 16 ms one progress event for
    // each transfer, each its own frame of the bridge.
    await page.evaluate(
      ([list, total]) => {
        let sent = 0;
        window.__benchPump = setInterval(() => {
          sent += 1;
          for (const f of list) {
            const payload = { id: f.id, peerId: f.peerId, direction: "in", fileName: f.fileName, size: total, transferred: Math.min(total, sent * 2_000_000), status: "receiving" };
            const data = JSON.stringify({ type: "event", event: "lan-event", payload: { event: "transfer", payload } });
            for (const ws of window.__benchSockets) if (ws.readyState === 1) ws.dispatchEvent(new MessageEvent("message", { data }));
          }
        }, 16);
      },
      [files, size],
    );
    const cdp = process.env.CORVANE_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Performance.enable");
      await cdp.send("Profiler.start");
    }
    const before = cdp ? (await cdp.send("Performance.getMetrics")).metrics : [];
    const busy = await frames(page, FRAME_SAMPLE_MS);
    await page.evaluate(() => clearInterval(window.__benchPump));
    if (cdp) {
      const after = (await cdp.send("Performance.getMetrics")).metrics;
      for (const m of after) {
        const b = before.find((x) => x.name === m.name);
        if (b && /Duration|Count$/.test(m.name) && m.value !== b.value) console.log(`${m.name}: ${(m.value - b.value).toFixed(3)}`);
      }
      printProfile((await cdp.send("Profiler.stop")).profile);
    }

    const ms = (x) => `${x.toFixed(1)} ms`;
    console.log(`open ${BIG} messages: median ${ms(median(big))}; 1 message: median ${ms(median(small))}; ratio ${(median(big) / median(small)).toFixed(2)}`);
    console.log(
      `frames with ${TRANSFERS} transfers: median ${ms(median(busy))}, p95 ${ms(pct(busy, 0.95))}; idle: median ${ms(median(idle))}, p95 ${ms(pct(idle, 0.95))}; ratio ${(median(busy) / median(idle)).toFixed(2)} (p95 ${(pct(busy, 0.95) / pct(idle, 0.95)).toFixed(2)})`,
    );
  } finally {
    if (inst) await inst.stop().catch(() => {});
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
