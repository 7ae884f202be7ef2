#!/usr/bin/env node
// A remote selection packed into one archive between release instances,
// against curl fetching the same files from nginx and `zip -0` packing them.
//
//   sudo scripts/bench selection        (or: sudo node bench/remote/selection.mjs)
//
// Needs root (network namespaces), nginx, curl and zip/unzip (scripts/setup
// installs them) and the e2e modules (scripts/setup). Builds
// build/release/corvane with `scripts/build release` when it is missing. Not
// part of CI.
//
// Two hosts: the owner (1) shares a folder and serves it with nginx too; the
// visitor (2) holds a grant made through pairing and the owner's answer. For
// 1 GiB as 10 files and as 10,000 files it prints, medians of
// CORVANE_BENCH_REPS runs (default 3) taken in turns in the same run:
//   - the visitor's download_remote_access_selection of the folder (the whole
//     road: command, listings, every file, the archive in the receive folder)
//     against curl in host 2 fetching the same files from the nginx (one curl,
//     one connection) followed by `zip -0 -r` of them, as a ratio (goal: the
//     selection faster than the pair, ratio > 1);
//   - the peak disk use of each: sampled in the receive folder during the
//     selection, the fetched files plus their archive for the pair;
//   - the peak RSS (VmHWM) of owner and visitor during the selection, against
//     their RSS before it, and the CPU time each spent on it.
// Each set's archive is checked once with `unzip -t` and its entry count.
// Exit status 0 when every goal is met, 3 when one is missed, 1 on an error.
//
// Environment: CORVANE_BIN (default build/release/corvane),
// CORVANE_BENCH_REPS (default 3), CORVANE_BENCH_DIR (parent of the scratch
// folder, default the system temporary folder; needs about 4 GiB),
// CORVANE_BENCH_ONLY (a comma list of 10, 10000: only those sets run).
// Everything it starts or makes is removed when it ends, also after a
// failure or Ctrl-C.

import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { createNetwork } from "../../e2e/lib/instance.mjs";
import { GiB, MiB, NGINX_PORT, bin, cpu, finish, grantVisitor, median, mib, prepare, rate, reps, run, secs, startNginx, startSide, vm } from "./common.mjs";

const SETS = [10, 10_000];
const only = (process.env.CORVANE_BENCH_ONLY ?? SETS.join(",")).split(",").map(Number);
for (const n of only) if (!SETS.includes(n)) throw new Error(`unknown set ${n}`);

const DISK_SAMPLE_MS = 20;

// The scratch folder of this run.
let work = null;

// ---------------------------------------------------------------- helpers

// Bytes the files below `dir` take on disk (blocks, so sparse or
// preallocated space counts as it is).
function diskUse(dir) {
  let total = 0;
  const walk = (d) => {
    let entries;
    try {
      entries = readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else {
        try {
          total += statSync(p).blocks * 512;
        } catch {}
      }
    }
  };
  walk(dir);
  return total;
}

// `count` files making 1 GiB together, in `dir`; their names.
function makeSet(dir, count) {
  mkdirSync(dir, { recursive: true });
  const piece = randomBytes(MiB);
  const names = [];
  const each = Math.floor(GiB / count);
  for (let i = 0; i < count; i++) {
    const size = i === count - 1 ? GiB - each * (count - 1) : each;
    const name = `f${String(i).padStart(5, "0")}.bin`;
    const chunks = [];
    for (let left = size, at = (i * 4099) % MiB; left > 0; ) {
      const n = Math.min(left, MiB - at);
      chunks.push(piece.subarray(at, at + n));
      left -= n;
      at = 0;
    }
    writeFileSync(join(dir, name), Buffer.concat(chunks));
    names.push(name);
  }
  // Written back and cached before any road runs, so the first run does not
  // share the disk with the write-back of the set.
  spawnSync("sync", [], { stdio: "ignore" });
  spawnSync("cat", ["--", ...names], { cwd: dir, stdio: "ignore" });
  return names;
}

// ---------------------------------------------------------------- the two roads

// The visitor's selection of `folder`; its time, the archive and the peak
// disk use sampled in the receive folder meanwhile.
async function ourSelection(owner, visitor, folder, name) {
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, diskUse(visitor.inbox))), DISK_SAMPLE_MS);
  const started = performance.now();
  try {
    const archive = await visitor.bridge.call("download_remote_access_selection", {
      peerId: owner.id,
      items: [{ path: folder, name, isDir: true }],
    });
    const time = (performance.now() - started) / 1000;
    peak = Math.max(peak, diskUse(visitor.inbox));
    return { time, archive, peak };
  } finally {
    clearInterval(sampler);
  }
}

// curl in host 2 fetches every file over one connection, then `zip -0`
// packs them; the time of both and the disk they took at the end.
function theirPair(net, ownerAddress, setName, names) {
  const dir = join(work, "pair");
  const fetched = join(dir, setName);
  mkdirSync(fetched, { recursive: true });
  const config = join(work, "curl.cfg");
  writeFileSync(config, names.map((n) => `url = "http://${ownerAddress}:${NGINX_PORT}/${setName}/${n}"\noutput = "${join(fetched, n)}"\n`).join(""));
  const archive = join(dir, `${setName}.zip`);
  const started = performance.now();
  net.run(2, "curl", ["-sS", "--fail", "-K", config]);
  net.run(2, "sh", ["-c", 'cd "$1" && zip -0 -q -r "$2" "$3"', "sh", dir, archive, setName]);
  const time = (performance.now() - started) / 1000;
  const peak = diskUse(dir);
  rmSync(dir, { recursive: true, force: true });
  return { time, peak };
}

function checkArchive(archive, count) {
  const t = spawnSync("unzip", ["-tq", archive], { encoding: "utf8" });
  if (t.status !== 0) throw new Error(`unzip -t ${archive}: ${t.stdout}${t.stderr}`);
  const listed = spawnSync("unzip", ["-Z1", archive], { encoding: "utf8", maxBuffer: 64 * MiB });
  const entries = listed.stdout.split("\n").filter(Boolean).length;
  if (entries !== count) throw new Error(`${archive} holds ${entries} entries, not ${count}`);
  return t.stdout.trim();
}

// ---------------------------------------------------------------- main

async function main() {
  work = prepare("selection", ["nginx", "curl", "ip", "zip", "unzip"]);
  const root = join(work, "shared");
  mkdirSync(root);
  const net = createNetwork(2);
  const ownerAddress = net.address(1);
  console.log(`corvane: ${bin}`);
  console.log(`scratch: ${work}, network ${net.name}, ${reps} run(s), median counts\n`);

  const owner = await startSide(net, 1, "BenchOwner");
  const visitor = await startSide(net, 2, "BenchVisitor");
  await grantVisitor(owner, visitor, root);
  await startNginx(net, root, ownerAddress, "\n  keepalive_requests 100000;");

  const missed = [];
  for (const count of only) {
    const setName = `set-${count}`;
    const folder = join(root, setName);
    const names = makeSet(folder, count);
    const ours = [];
    const theirs = [];
    let ourPeak = 0;
    let theirPeak = 0;
    let rss = null;
    const cpus = [];
    for (let r = 0; r < reps; r++) {
      // Turns alternate so neither road always finds the caches as the other left them.
      const pairFirst = r % 2 === 1;
      if (pairFirst) {
        const p = theirPair(net, ownerAddress, setName, names);
        theirs.push(p.time);
        theirPeak = Math.max(theirPeak, p.peak);
      }
      const pids = [owner.pid, visitor.pid];
      for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, "5");
      const before = pids.map((pid) => vm(pid, "VmRSS"));
      const cpuBefore = pids.map(cpu);
      const s = await ourSelection(owner, visitor, folder, setName);
      const peaks = pids.map((pid) => vm(pid, "VmHWM"));
      cpus.push(pids.map((pid, i) => cpu(pid).map((t, k) => t - cpuBefore[i][k])));
      if (r === 0) {
        console.log(`${count.toLocaleString("en")} files: ${checkArchive(s.archive, count)}`);
        rss = { before, peaks };
      }
      const size = statSync(s.archive).size;
      if (size <= GiB) throw new Error(`the archive holds ${size} bytes, less than the files`);
      rmSync(s.archive);
      ours.push(s.time);
      ourPeak = Math.max(ourPeak, s.peak);
      if (!pairFirst) {
        const p = theirPair(net, ownerAddress, setName, names);
        theirs.push(p.time);
        theirPeak = Math.max(theirPeak, p.peak);
      }
    }
    rmSync(folder, { recursive: true });
    const t = median(ours);
    const n = median(theirs);
    const ratio = n / t;
    const ok = ratio > 1;
    if (!ok) missed.push(`1 GiB as ${count.toLocaleString("en")} files`);
    console.log(
      `1 GiB as ${count.toLocaleString("en")} files: selection ${secs(t)} ${rate(GiB, t)}, curl + zip -0 ${secs(n)} ${rate(GiB, n)}` +
        `  ratio ${ratio.toFixed(2)} (goal > 1) ${ok ? "met" : "MISSED"}`,
    );
    console.log(`    runs selection ${ours.map(secs).join(", ")}; curl + zip -0 ${theirs.map(secs).join(", ")}`);
    const cpuOf = (side, k) => secs(median(cpus.map((c) => c[side][k])));
    console.log(
      `    CPU time during the selection: owner ${cpuOf(0, 0)} user + ${cpuOf(0, 1)} system,` +
        ` visitor ${cpuOf(1, 0)} user + ${cpuOf(1, 1)} system`,
    );
    console.log(`    peak disk use: selection ${mib(ourPeak)}, curl + zip -0 ${mib(theirPeak)}`);
    console.log(
      `    peak RSS during the selection: owner ${mib(rss.peaks[0])} (before ${mib(rss.before[0])}),` +
        ` visitor ${mib(rss.peaks[1])} (before ${mib(rss.before[1])})`,
    );
  }

  return finish([owner, visitor], net, missed);
}

run("selection", main);
