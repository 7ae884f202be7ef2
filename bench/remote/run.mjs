#!/usr/bin/env node
// Remote access between release instances against curl, nginx and find.
//
//   sudo scripts/bench remote            (or: sudo node bench/remote/run.mjs)
//
// Needs root (network namespaces), nginx and curl (scripts/setup installs
// both) and the e2e modules (scripts/setup). Builds build/release/corvane with
// `scripts/build release` when it is missing. Not part of CI.
//
// Three hosts: the owner (1) shares a folder, a visitor instance (2) holds a
// grant made through pairing and the owner's answer, and a bare client (3)
// holds a grant of its own, whose token it heard on a listener, and is kept
// in the owner's peer table by announcing itself. nginx in the owner's host
// serves the same folder. It prints:
//   - a 1 GiB file read through the file route by curl in host 3 against curl
//     fetching the same file from the nginx, median of CORVANE_BENCH_REPS runs
//     (default 3), as a throughput ratio (goal >= 0.9);
//   - the time to first byte of a 1 MiB range from the middle of that file
//     through the visitor's preview proxy (curl in host 2) against the same
//     range asked of the owner's file route directly from host 2, medians of
//     20 x reps requests; the bytes are checked against the file;
//   - a folder of 100,000 entries with long names: the visitor's
//     list_remote_access (the whole road: command, owner, answer, bridge,
//     timed by the bridge client in the visitor's namespace up to the
//     answer parsed, as the page sees it) and the owner's listing route
//     alone (curl in host 3), each against `find DIR -maxdepth 1` of the
//     same folder (goal: the command under 10x);
//   - the peak RSS (VmHWM) of owner and visitor while 4 GiB move through the
//     proxy, against their RSS before (goal: each grows by less than 64 MiB).
// Exit status 0 when every goal is met, 3 when one is missed, 1 on an error.
//
// Environment: CORVANE_BIN (default build/release/corvane),
// CORVANE_BENCH_REPS (default 3), CORVANE_BENCH_DIR (parent of the scratch
// folder, default the system temporary folder; needs about 6 GiB),
// CORVANE_BENCH_ONLY (a comma list of file, range, listing, rss: only those
// parts run). Everything it starts or makes is removed when it ends, also
// after a failure or Ctrl-C.

import { spawnSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync, readSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeFile, waitFor } from "../../e2e/lib/files.mjs";
import { createNetwork } from "../../e2e/lib/instance.mjs";
import { EVENT_MS, GiB, MiB, NGINX_PORT, bin, finish, grantVisitor, median, mib, ms, prepare, rate, repo, reps, run, secs, startNginx, startSide, track, vm } from "./common.mjs";

const listenerScript = join(repo, "e2e", "lib", "listener.mjs");
const PARTS = ["file", "range", "listing", "rss"];
const parts = new Set((process.env.CORVANE_BENCH_ONLY ?? PARTS.join(",")).split(","));
for (const p of parts) if (!PARTS.includes(p)) throw new Error(`unknown part ${p}`);

const PEER_PORT = 47811;
const DISCOVERY_PORT = 47810;
const LISTENER_PORT = 47999;
const LISTING_ENTRIES = 100_000;

const GOAL_FILE_RATIO = 0.9;
const GOAL_LISTING = 10;
const GOAL_RSS_GROWTH = 64 * MiB;

// The scratch folder of this run.
let work = null;

// ---------------------------------------------------------------- helpers

// curl in host `host` of `net`; answers its timings in seconds and the size it read.
function curl(net, host, url, { range, output = "/dev/null" } = {}) {
  const args = ["-sS", "--fail", "-o", output, "-w", "%{time_starttransfer} %{time_total} %{size_download} %{http_code}"];
  if (range) args.push("-H", `Range: ${range}`);
  args.push(url);
  const [first, total, size, code] = net.run(host, "curl", args).trim().split(" ");
  return { first: Number(first), total: Number(total), size: Number(size), code: Number(code) };
}

function timed(cmd, args) {
  const started = performance.now();
  const r = spawnSync(cmd, args, { stdio: ["ignore", "ignore", "pipe"], encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  return (performance.now() - started) / 1000;
}

function bytesAt(path, start, length) {
  const buf = Buffer.alloc(length);
  const fd = openSync(path, "r");
  try {
    readSync(fd, buf, 0, length, start);
  } finally {
    closeSync(fd);
  }
  return buf;
}

// Reads the file once so every reader after it finds it in the page cache.
function warm(path) {
  spawnSync("cat", [path], { stdio: ["ignore", "ignore", "ignore"] });
}

// ---------------------------------------------------------------- set-up

// A bare client in host 3: announced to the owner so its session outlives
// the owner's sweep, and granted `root`; answers its token.
async function grantBareClient(net, owner, root) {
  const lines = [];
  const listener = track(net.spawn(3, process.execPath, [listenerScript, String(LISTENER_PORT)], { stdio: ["ignore", "pipe", "inherit"] }));
  let buf = "";
  listener.stdout.on("data", (c) => {
    buf += c;
    const all = buf.split("\n");
    buf = all.pop();
    for (const l of all) if (l) lines.push(JSON.parse(l));
  });
  await waitFor("listener", () => lines.some((l) => l.listening), 10_000, 50);
  const announce = `
    const s = require("node:dgram").createSocket("udp4");
    const [to, port, datagram] = JSON.parse(process.argv[1]);
    const send = () => s.send(JSON.stringify({ ...JSON.parse(datagram), ts: Date.now() }), port, to);
    s.bind(() => { send(); setInterval(send, 2000); });`;
  const self = { app: "corvane", v: 1, id: "bench-client", nickname: "Bench", ip: net.address(3), port: LISTENER_PORT, platform: "linux" };
  track(net.spawn(3, process.execPath, ["-e", announce, JSON.stringify([net.address(1), DISCOVERY_PORT, JSON.stringify(self)])], { stdio: "ignore" }));
  const body = JSON.stringify({ requestId: "bench-1", from: self.id, fromName: self.nickname, fromIp: self.ip, fromPort: LISTENER_PORT });
  net.run(3, "curl", ["-sS", "--fail", "-o", "/dev/null", "-H", "Content-Type: application/json", "-d", body, `http://${net.address(1)}:${PEER_PORT}/api/access/request`]);
  await waitFor("access request", () => owner.bridge.heard("access-request").some((r) => r.requestId === "bench-1"), EVENT_MS);
  await owner.bridge.call("respond_remote_access", { requestId: "bench-1", approved: true, roots: [root] });
  const answer = await waitFor("token", () => lines.find((l) => l.path === "/api/access/respond"), EVENT_MS);
  return JSON.parse(answer.body).token;
}

// ---------------------------------------------------------------- main

async function main() {
  work = prepare("remote", ["nginx", "curl", "ip", "find"]);
  const root = join(work, "shared");
  mkdirSync(root);
  const net = createNetwork(3);
  const ownerAddress = net.address(1);
  console.log(`corvane: ${bin}`);
  console.log(`scratch: ${work}, network ${net.name}, ${reps} run(s), median counts\n`);

  const owner = await startSide(net, 1, "BenchOwner");
  const visitor = await startSide(net, 2, "BenchVisitor");
  await grantVisitor(owner, visitor, root);
  const token = await grantBareClient(net, owner, root);
  await startNginx(net, root, ownerAddress);

  const fileUrl = (path, flags = "") =>
    `http://${ownerAddress}:${PEER_PORT}/api/access/download?${new URLSearchParams({ token, path })}${flags}`;
  const nginxUrl = (name) => `http://${ownerAddress}:${NGINX_PORT}/${name}`;
  const proxyUrl = (path) => visitor.bridge.call("remote_access_preview_url", { peerId: owner.id, path });

  const missed = [];
  const big = parts.has("file") || parts.has("range") ? makeFile(root, "big-1GiB.bin", GiB) : null;
  if (big) warm(big);

  if (parts.has("file")) {
    const ours = [];
    const theirs = [];
    for (let r = 0; r < reps; r++) {
      const n = curl(net, 3, nginxUrl("big-1GiB.bin"));
      const c = curl(net, 3, fileUrl(big));
      for (const x of [n, c]) if (x.size !== GiB) throw new Error(`read ${x.size} bytes of ${GiB}`);
      theirs.push(n.total);
      ours.push(c.total);
    }
    const t = median(ours);
    const n = median(theirs);
    const ratio = n / t;
    const ok = ratio >= GOAL_FILE_RATIO;
    if (!ok) missed.push("1 GiB through the file route");
    console.log(
      `1 GiB through the file route: CorVane ${secs(t)} ${rate(GiB, t)}, nginx ${secs(n)} ${rate(GiB, n)}` +
        `  ratio ${ratio.toFixed(2)} (goal >= ${GOAL_FILE_RATIO}) ${ok ? "met" : "MISSED"}`,
    );
    console.log(`    runs CorVane ${ours.map(secs).join(", ")}; nginx ${theirs.map(secs).join(", ")}`);
  }

  if (parts.has("range")) {
    const start = GiB / 2 + 12345;
    const range = `bytes=${start}-${start + MiB - 1}`;
    const want = bytesAt(big, start, MiB);
    const out = join(work, "range.bin");
    const viaProxy = await proxyUrl(big);
    const direct = fileUrl(big, "&preview=1");
    const proxied = [];
    const straight = [];
    for (let i = 0; i < 20 * reps; i++) {
      const p = curl(net, 2, viaProxy, { range, output: out });
      if (p.code !== 206 || !readFileSync(out).equals(want)) throw new Error(`the proxy's range answer (${p.code}) differs from the file`);
      const d = curl(net, 2, direct, { range, output: out });
      if (d.code !== 206 || !readFileSync(out).equals(want)) throw new Error(`the direct range answer (${d.code}) differs from the file`);
      proxied.push(p.first);
      straight.push(d.first);
    }
    const p = median(proxied);
    const d = median(straight);
    console.log(
      `1 MiB range from the middle, time to first byte: through the proxy ${ms(p)}, straight from the owner ${ms(d)}` +
        `  ratio ${(p / d).toFixed(2)}`,
    );
    const whole = curl(net, 2, viaProxy);
    if (whole.size !== GiB) throw new Error(`read ${whole.size} bytes of ${GiB} through the proxy`);
    console.log(`    the whole 1 GiB through the proxy: ${secs(whole.total)} ${rate(GiB, whole.total)}`);
  }
  if (big) rmSync(big);

  if (parts.has("listing")) {
    const folder = join(root, "many");
    mkdirSync(folder);
    const tail = "-a-long-name-as-cameras-and-exports-write-them-".repeat(2);
    for (let i = 0; i < LISTING_ENTRIES; i++) writeFileSync(join(folder, `${String(i).padStart(6, "0")}${tail}.dat`), "");
    spawnSync("find", [folder, "-maxdepth", "1"], { stdio: "ignore" });
    const finds = [];
    const commands = [];
    const routes = [];
    const listUrl = `http://${ownerAddress}:${PEER_PORT}/api/access/list?${new URLSearchParams({ token, path: folder })}`;
    let answerBytes = 0;
    for (let r = 0; r < reps; r++) {
      finds.push(timed("find", [folder, "-maxdepth", "1"]));
      const { value: listing, ms: taken } = await visitor.bridge.timedCall("list_remote_access", { peerId: owner.id, path: folder });
      commands.push(taken / 1000);
      if (listing.entries.length !== LISTING_ENTRIES) throw new Error(`listed ${listing.entries.length} of ${LISTING_ENTRIES}`);
      const route = curl(net, 3, listUrl);
      routes.push(route.total);
      answerBytes = route.size;
    }
    const f = median(finds);
    const c = median(commands);
    const o = median(routes);
    const ok = c < GOAL_LISTING * f;
    if (!ok) missed.push("listing of 100,000 entries");
    console.log(
      `listing of ${LISTING_ENTRIES.toLocaleString("en")} entries (${mib(answerBytes)} of JSON): list_remote_access ${ms(c)},` +
        ` find -maxdepth 1 ${ms(f)}  ratio ${(c / f).toFixed(2)} (goal < ${GOAL_LISTING}) ${ok ? "met" : "MISSED"}`,
    );
    console.log(`    the owner's route alone (curl from host 3) ${ms(o)}, ratio ${(o / f).toFixed(2)}`);
    rmSync(folder, { recursive: true });
  }

  if (parts.has("rss")) {
    const huge = makeFile(root, "big-4GiB.bin", 4 * GiB);
    const pids = [owner.pid, visitor.pid];
    for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, "5");
    const before = pids.map((pid) => vm(pid, "VmRSS"));
    const got = curl(net, 2, await proxyUrl(huge));
    if (got.size !== 4 * GiB) throw new Error(`read ${got.size} bytes of ${4 * GiB} through the proxy`);
    const peaks = pids.map((pid) => vm(pid, "VmHWM"));
    const growth = peaks.map((p, i) => p - before[i]);
    const ok = growth.every((g) => g < GOAL_RSS_GROWTH);
    if (!ok) missed.push("peak RSS while 4 GiB move");
    console.log(
      `4 GiB through the proxy in ${secs(got.total)} ${rate(4 * GiB, got.total)}: peak RSS owner ${mib(peaks[0])}` +
        ` (before ${mib(before[0])}), visitor ${mib(peaks[1])} (before ${mib(before[1])})` +
        `  (goal: each grows by < ${mib(GOAL_RSS_GROWTH)}) ${ok ? "met" : "MISSED"}`,
    );
    rmSync(huge);
  }

  return finish([owner, visitor], net, missed);
}

run("remote", main);
