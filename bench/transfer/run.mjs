#!/usr/bin/env node
// File transfer between two release instances against curl and nginx.
//
//   sudo scripts/bench transfer            (or: sudo node bench/transfer/run.mjs)
//
// Needs root (network namespaces), nginx with the DAV module and curl
// (scripts/setup installs both). Builds build/release/corvane with
// `scripts/build release` when it is missing. Not part of CI.
//
// It makes a two-host namespace network, runs a CorVane instance in each and an
// nginx in the receiving host that stores PUT bodies on disk, and prints:
//   - a 1 GiB file (chunked) and a 99 MiB file (one request) from instance 1 to
//     instance 2, each as a throughput ratio against curl PUTting the same
//     file to the nginx, median of CORVANE_BENCH_REPS runs (default 3);
//   - the peak RSS (VmHWM) of both instances while a 4 GiB file moves;
//   - 1,000 files of 4 KiB in one send_files batch against 1,000 sequential
//     curl PUTs.
// A send is timed from the send_files call until the receiver reports every
// file "done"; every received file is checked against its source afterwards.
// For comparison each big-file line also shows the receiving disk alone
// writing the same bytes with a flush as often as the receiver flushes (after
// every chunk; once at the end of one request): nginx flushes nothing, and a
// chunked receive that makes each chunk durable before it answers cannot be
// faster than that disk.
// Each big-file line also shows curl followed by one fdatasync of what nginx
// stored (the same durability as a CorVane receive), the disk's own limit
// (the same bytes written with a background flusher, then flushed), and the
// CPU seconds per GiB each instance spent. Then 1, 4 and 8 chunked files at
// once, the page's round trip of a send_text against the moment the peer's
// event arrives, and 50 instances on one bridge started together: the time
// until every one lists every other and their CPU per minute once settled.
// The goals: chunked at least 0.9 of curl, single at least 0.95, chunked
// within 1.3x of the disk's own limit, receiver CPU at most 1.2 s per GiB,
// peak RSS below 100 MiB, the batch faster than the curl loop, the send_text
// round trip under twice the event latency, 50 instances listed within 3 s
// using under 1 % of a core. Exit status 0 when every goal is met, 3 when
// one is missed, 1 on an error.
//
// Environment: CORVANE_BIN (default build/release/corvane),
// CORVANE_BENCH_REPS (default 3), CORVANE_BENCH_DIR (parent of the scratch
// folder, default the system temporary folder; needs about 9 GiB),
// CORVANE_BENCH_ONLY (a comma list of single, chunked, multi, rss, small,
// text, discovery: only those parts run).
// Everything it starts or makes (processes, nginx, namespaces, files) is
// removed when it ends, also after a failure or Ctrl-C.

import { spawn, spawnSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import {
  closeSync,
  createReadStream,
  existsSync,
  fdatasync,
  fdatasyncSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const netns = join(repo, "scripts", "netns");
const relayScript = join(here, "bridge-relay.mjs");
const bin = resolve(repo, process.env.CORVANE_BIN ?? "build/release/corvane");
const reps = Math.max(1, Number(process.env.CORVANE_BENCH_REPS ?? 3));
const PARTS = ["single", "chunked", "multi", "rss", "small", "text", "discovery"];
const parts = new Set((process.env.CORVANE_BENCH_ONLY ?? PARTS.join(",")).split(","));
for (const p of parts) if (!PARTS.includes(p)) throw new Error(`unknown part ${p}`);

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;
const NGINX_PORT = 8088;
const SMALL_COUNT = 1000;

const GOAL_RATIO = { chunked: 0.9, "one request": 0.95 };
const GOAL_DISK = 1.3;
const GOAL_RECEIVER_CPU = 1.2;
const GOAL_RSS = 100 * MiB;
const GOAL_TEXT = 2;
const DISCOVERY_HOSTS = 50;
const GOAL_DISCOVERY_MS = 3000;
const GOAL_DISCOVERY_CPU = 0.01;

// ---------------------------------------------------------------- cleanup

const children = new Set();
let net = null;
let work = null;
// Networks made beside `net`, downed with it.
const extraNets = new Set();

function cleanUp() {
  for (const c of children) {
    try {
      c.kill("SIGKILL");
    } catch {}
  }
  children.clear();
  // Ends whatever still runs inside the namespaces (nginx included).
  if (net) spawnSync(netns, ["down", net], { stdio: "ignore" });
  net = null;
  for (const n of extraNets) spawnSync(netns, ["down", n], { stdio: "ignore" });
  extraNets.clear();
  if (work) rmSync(work, { recursive: true, force: true });
  work = null;
}

process.on("exit", cleanUp);
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(sig, () => {
    console.error(`\n${sig}: cleaning up`);
    process.exit(1);
  });
}

// ---------------------------------------------------------------- helpers

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.now();

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed (${r.status}): ${(r.stderr ?? "").trim()}`);
  return r.stdout ?? "";
}

function track(child) {
  children.add(child);
  child.once("exit", () => children.delete(child));
  return child;
}

// Runs CMD in host I to its end; answers the wall time in ms.
function timedInHost(host, cmd, args) {
  return new Promise((resolveRun, reject) => {
    const started = now();
    const child = track(spawn(netns, ["exec", net, String(host), cmd, ...args], { stdio: ["ignore", "ignore", "pipe"] }));
    let err = "";
    child.stderr.on("data", (c) => (err += c));
    child.once("error", reject);
    child.once("exit", (code) => {
      const took = now() - started;
      if (code !== 0) reject(new Error(`${cmd} in host ${host} failed (${code}): ${err.trim()}`));
      else resolveRun(took);
    });
  });
}

function makeFile(path, size) {
  const fd = openSync(path, "w");
  const piece = randomBytes(MiB);
  for (let left = size; left > 0; left -= piece.length) writeSync(fd, piece, 0, Math.min(left, piece.length));
  closeSync(fd);
  return path;
}

function sha256(path) {
  return new Promise((ok, fail) => {
    const h = createHash("sha256");
    createReadStream(path, { highWaterMark: 4 * MiB })
      .on("data", (c) => h.update(c))
      .on("end", () => ok(h.digest("hex")))
      .on("error", fail);
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const secs = (ms) => `${(ms / 1000).toFixed(2)} s`;
const rate = (bytes, ms) => `${(bytes / MiB / (ms / 1000)).toFixed(0)} MiB/s`;
const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

// CPU seconds the process has used (user and system).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function vm(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * KiB : 0;
}

// ---------------------------------------------------------------- instances

class Instance {
  constructor(host, name, network = () => net) {
    this.host = host;
    this.name = name;
    this.network = network;
    this.next = 1;
    this.waiting = new Map();
    this.onEvent = () => {};
  }

  async start() {
    await this.startIn(work);
  }

  async startIn(parent) {
    this.dataDir = join(parent, `data-${this.host}`);
    this.inbox = join(parent, `inbox-${this.host}`);
    mkdirSync(this.dataDir, { recursive: true });
    mkdirSync(this.inbox, { recursive: true });
    this.child = track(
      spawn(netns, ["exec", this.network(), String(this.host), bin, "--no-window"], {
        env: { ...process.env, CORVANE_DATA_DIR: this.dataDir },
        stdio: ["ignore", "pipe", "pipe"],
      }),
    );
    this.stderr = "";
    this.child.stderr.on("data", (c) => (this.stderr = (this.stderr + c).slice(-4000)));
    const { port, token } = await new Promise((ok, fail) => {
      let out = "";
      let found = false;
      const timer = setTimeout(() => fail(new Error(`${this.name}: no UI line within 20 s\n${this.stderr}`)), 20_000);
      // Read to the end, kept only until the line is there.
      this.child.stdout.on("data", (c) => {
        if (found) return;
        out += c;
        const m = /^CorVane UI: http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)$/m.exec(out);
        if (m) {
          found = true;
          clearTimeout(timer);
          ok({ port: m[1], token: m[2] });
        }
      });
      this.child.once("exit", (code) => fail(new Error(`${this.name} ended at start (${code})\n${this.stderr}`)));
    });
    // `ip netns exec` replaces itself with the program: the child is the instance.
    this.pid = this.child.pid;
    const exe = readlinkSync(`/proc/${this.pid}/exe`);
    if (exe !== realpathSync(bin)) throw new Error(`${this.name}: pid ${this.pid} runs ${exe}, not ${bin}`);

    this.relay = track(
      spawn(netns, ["exec", this.network(), String(this.host), process.execPath, relayScript, port, token], {
        stdio: ["pipe", "pipe", "inherit"],
      }),
    );
    this.relay.once("exit", (code) => {
      for (const { fail } of this.waiting.values()) fail(new Error(`${this.name}: bridge closed (${code})`));
      this.waiting.clear();
    });
    const opened = new Promise((ok) => (this.opened = ok));
    createInterface({ input: this.relay.stdout }).on("line", (line) => this.frame(line));
    await opened;
    for (const event of ["transfer", "chat-message"]) await this.call("plugin:event|listen", { event });
    this.self = await this.call("start_app", { nickname: this.name, downloadDir: this.inbox });
  }

  frame(line) {
    const at = now();
    const f = JSON.parse(line);
    if (f.type === "open") this.opened();
    else if (f.type === "result") {
      const w = this.waiting.get(f.id);
      if (!w) return;
      this.waiting.delete(f.id);
      if (f.ok) w.ok(f.value);
      else w.fail(new Error(`${this.name} ${w.cmd}: ${f.error}`));
    } else if (f.type === "event") this.onEvent(f.event, f.payload, at);
  }

  call(cmd, args = {}) {
    const id = this.next++;
    return new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail, cmd });
      this.relay.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  }

  async stop() {
    if (this.relay.exitCode === null) this.relay.stdin.end();
    if (this.child.exitCode !== null) return;
    const ended = new Promise((r) => this.child.once("exit", r));
    this.child.kill("SIGTERM");
    const killer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await ended;
    clearTimeout(killer);
  }
}

// Sends `paths` from a to b; answers the ms from the send_files call until b
// reported the last of them done, and b's records of them.
async function corvaneSend(a, b, paths, timeoutMs) {
  const done = new Map();
  let broken = null;
  b.onEvent = (event, p, at) => {
    if (event !== "transfer" || p.direction !== "in") return;
    if (p.status === "done") done.set(p.id, at);
    else if (p.status === "failed" || p.status === "paused") broken ??= `${p.fileName}: ${p.status}`;
  };
  const started = now();
  const sent = await a.call("send_files", { peerId: b.self.id, paths });
  if (sent.length !== paths.length) throw new Error(`send_files queued ${sent.length} of ${paths.length}`);
  const ids = sent.map((m) => m.id);
  const deadline = Date.now() + timeoutMs;
  while (!ids.every((id) => done.has(id))) {
    if (broken) throw new Error(`receive broke off: ${broken}\n${b.stderr}`);
    if (Date.now() > deadline) throw new Error(`only ${ids.filter((id) => done.has(id)).length} of ${ids.length} done in time`);
    await sleep(5);
  }
  const took = Math.max(...ids.map((id) => done.get(id))) - started;
  b.onEvent = () => {};
  const page = await b.call("get_history_page", { peerId: a.self.id, limit: paths.length + 10 });
  const byId = new Map(page.messages.map((m) => [m.id, m]));
  const records = ids.map((id) => byId.get(id));
  if (records.some((m) => !m || m.status !== "done" || !m.filePath))
    throw new Error("the receiver's history does not show every file done");
  return { took, records };
}

async function checkSame(source, copy, full) {
  const a = statSync(source).size;
  const b = statSync(copy).size;
  if (a !== b) throw new Error(`${copy}: ${b} bytes, ${a} sent`);
  if (full && (await sha256(source)) !== (await sha256(copy))) throw new Error(`${copy} differs from ${source}`);
}

// Forgets both sides' history of the pair and removes the received files,
// so every run starts alike.
async function reset(a, b, records = []) {
  for (const m of records) rmSync(m.filePath, { force: true });
  await a.call("clear_messages", { peerId: b.self.id, keepFavorite: false });
  await b.call("clear_messages", { peerId: a.self.id, keepFavorite: false });
  spawnSync("sync");
}

// ---------------------------------------------------------------- nginx

function nginxConfig(dir, address) {
  return `worker_processes 1;
user root;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${dir}/body-temp;
  client_max_body_size 0;
  server {
    listen ${address}:${NGINX_PORT};
    root ${dir}/root;
    location / {
      dav_methods PUT;
      create_full_put_path on;
      dav_access user:rw;
    }
  }
}
`;
}

async function startNginx(host, address) {
  const dir = join(work, "nginx");
  mkdirSync(join(dir, "root"), { recursive: true });
  mkdirSync(join(dir, "body-temp"), { recursive: true });
  writeFileSync(join(dir, "nginx.conf"), nginxConfig(dir, address));
  const child = track(
    spawn(netns, ["exec", net, String(host), "nginx", "-p", dir, "-c", join(dir, "nginx.conf")], {
      stdio: ["ignore", "ignore", "pipe"],
    }),
  );
  let err = "";
  child.stderr.on("data", (c) => (err += c));
  const deadline = Date.now() + 5000;
  while (!existsSync(join(dir, "nginx.pid"))) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error(`nginx did not start: ${err}`);
    await sleep(50);
  }
  return { root: join(dir, "root"), child };
}

function curlArgs(url, file) {
  return ["-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-T", file, url];
}

// ---------------------------------------------------------------- main

async function main() {
  if (process.getuid() !== 0) throw new Error("needs root (network namespaces): sudo scripts/bench transfer");
  for (const tool of ["nginx", "curl", "ip"]) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) throw new Error(`${tool} is missing (scripts/setup)`);
  }
  if (!/http_dav_module/.test(spawnSync("nginx", ["-V"], { encoding: "utf8" }).stderr))
    throw new Error("nginx lacks the DAV module");
  if (!existsSync(bin)) {
    if (process.env.CORVANE_BIN) throw new Error(`${bin} is missing`);
    console.log("build/release/corvane is missing: scripts/build release");
    run(join(repo, "scripts", "build"), ["release"], { stdio: "inherit" });
  }

  work = mkdtempSync(join(process.env.CORVANE_BENCH_DIR ?? tmpdir(), "corvane-bench-transfer-"));
  net = "bt" + randomBytes(3).toString("hex");
  run(netns, ["up", net, "2"]);
  const receiverAddress = run(netns, ["addr", net, "2"]).trim();

  console.log(`corvane: ${bin}`);
  console.log(`scratch: ${work}, network ${net}, ${reps} run(s) per size, median counts`);

  const src = join(work, "src");
  mkdirSync(src);
  const smallDir = join(src, "small");
  mkdirSync(smallDir);
  const small = [];
  for (let i = 0; i < SMALL_COUNT; i++) {
    const p = join(smallDir, `f${String(i).padStart(4, "0")}.bin`);
    writeFileSync(p, randomBytes(4 * KiB));
    small.push(p);
  }

  const a = new Instance(1, "BenchSender");
  const b = new Instance(2, "BenchReceiver");
  await a.start();
  await b.start();
  console.log(`sender pid ${a.pid}, receiver pid ${b.pid}\n`);
  const nginx = await startNginx(2, receiverAddress);
  const put = (name) => `http://${receiverAddress}:${NGINX_PORT}/${name}`;

  const deadline = Date.now() + 15_000;
  while (!(await a.call("get_peers")).some((p) => p.id === b.self.id)) {
    if (Date.now() > deadline) throw new Error("the sender never found the receiver");
    await sleep(200);
  }

  const results = [];
  const fail = (what) => results.push(what);

  // What the receiving disk alone takes for the same bytes with a flush
  // after every `step` of them, the least a receiver that makes every
  // counted byte durable can take; nginx flushes nothing.
  function flushedWrite(bytes, step) {
    const path = join(b.inbox, "flush-probe.bin");
    const piece = randomBytes(Math.min(step, 8 * MiB));
    const fd = openSync(path, "w");
    const started = now();
    try {
      for (let done = 0; done < bytes; ) {
        const end = Math.min(bytes, done + step);
        while (done < end) done += writeSync(fd, piece, 0, Math.min(piece.length, end - done));
        fdatasyncSync(fd);
      }
    } finally {
      closeSync(fd);
      rmSync(path, { force: true });
    }
    return now() - started;
  }

  // The receiving disk's own limit for making `bytes` durable: written in
  // 8 MiB pieces while a background flusher syncs behind, then one last flush.
  async function diskLimit(bytes) {
    const path = join(b.inbox, "disk-limit.bin");
    const piece = randomBytes(8 * MiB);
    const fd = openSync(path, "w");
    const started = now();
    let flushing = Promise.resolve();
    try {
      for (let done = 0; done < bytes; ) {
        done += writeSync(fd, piece, 0, Math.min(piece.length, bytes - done));
        // One flush at a time behind the writes, as the receiver's flusher.
        flushing = flushing.then(() => new Promise((ok, bad) => fdatasync(fd, (e) => (e ? bad(e) : ok()))));
        await new Promise((r) => setImmediate(r));
      }
      await flushing;
      fdatasyncSync(fd);
    } finally {
      closeSync(fd);
      rmSync(path, { force: true });
    }
    return now() - started;
  }

  // curl to nginx, then one fdatasync of what nginx stored: the same bytes
  // made as durable as a CorVane receive makes them.
  async function curlDurable(name, source) {
    const started = now();
    await timedInHost(1, "curl", curlArgs(put(name), source));
    const fd = openSync(join(nginx.root, name), "r+");
    fdatasyncSync(fd);
    closeSync(fd);
    return now() - started;
  }

  // Big files: curl and CorVane alternate, each run from a synced disk.
  async function compare(label, source, bytes, mode, flushStep) {
    const ours = [];
    const theirs = [];
    const durable = [];
    const cpu = [[], []];
    for (let r = 0; r < reps; r++) {
      spawnSync("sync");
      const target = join(nginx.root, `big-${r}.bin`);
      theirs.push(await timedInHost(1, "curl", curlArgs(put(`big-${r}.bin`), source)));
      await checkSame(source, target, false);
      rmSync(target);
      spawnSync("sync");
      durable.push(await curlDurable(`big-${r}.bin`, source));
      rmSync(target);
      spawnSync("sync");
      const before = [cpuSeconds(a.pid), cpuSeconds(b.pid)];
      const { took, records } = await corvaneSend(a, b, [source], 600_000);
      cpu[0].push(cpuSeconds(a.pid) - before[0]);
      cpu[1].push(cpuSeconds(b.pid) - before[1]);
      ours.push(took);
      await checkSame(source, records[0].filePath, r === 0);
      await reset(a, b, records);
    }
    const t = median(ours);
    const c = median(theirs);
    const d = median(durable);
    const ratio = c / t;
    const goal = GOAL_RATIO[mode];
    const ok = ratio >= goal;
    if (!ok) fail(label);
    console.log(
      `${label} (${mode}): CorVane ${secs(t)} ${rate(bytes, t)}, curl ${secs(c)} ${rate(bytes, c)}` +
        `  ratio ${ratio.toFixed(2)} (goal >= ${goal}) ${ok ? "met" : "MISSED"}`,
    );
    console.log(`    runs CorVane ${ours.map(secs).join(", ")}; curl ${theirs.map(secs).join(", ")}`);
    console.log(`    against curl followed by one fdatasync ${secs(d)} ${rate(bytes, d)}: ratio ${(d / t).toFixed(2)}`);
    const perGiB = cpu.map((xs) => median(xs) / (bytes / GiB));
    const cpuOk = mode !== "chunked" || perGiB[1] <= GOAL_RECEIVER_CPU;
    if (!cpuOk) fail(`${label} receiver CPU`);
    console.log(
      `    CPU per GiB: sender ${perGiB[0].toFixed(2)} s, receiver ${perGiB[1].toFixed(2)} s` +
        (mode === "chunked" ? ` (receiver goal <= ${GOAL_RECEIVER_CPU} s) ${cpuOk ? "met" : "MISSED"}` : ""),
    );
    spawnSync("sync");
    const limit = await diskLimit(bytes);
    const overLimit = t / limit;
    const limitOk = mode !== "chunked" || overLimit <= GOAL_DISK;
    if (!limitOk) fail(`${label} against the disk`);
    console.log(
      `    the disk's own limit (written with a background flusher): ${secs(limit)} ${rate(bytes, limit)};` +
        ` CorVane takes ${overLimit.toFixed(2)}x that` +
        (mode === "chunked" ? ` (goal <= ${GOAL_DISK}) ${limitOk ? "met" : "MISSED"}` : ""),
    );
    spawnSync("sync");
    const disk = flushedWrite(bytes, flushStep);
    console.log(
      `    the receiving disk alone writing it with a flush every ${mib(flushStep)}: ${secs(disk)} ${rate(bytes, disk)}` +
        ` (curl's time / this ${(c / disk).toFixed(2)})`,
    );
  }

  // Several chunked files in one send: the four upload slots share the link.
  async function several(counts, each) {
    const files = [];
    for (let i = 0; i < Math.max(...counts); i++) files.push(makeFile(join(src, `multi-${i}.bin`), each));
    for (const n of counts) {
      const chosen = files.slice(0, n);
      spawnSync("sync");
      const c = await timedInHost(1, "bash", ["-c", `for f in "$@"; do curl -sS --fail -o /dev/null -H Expect: -T "$f" "${put("multi/")}$(basename "$f")" & done; wait`, "multi", ...chosen]);
      rmSync(join(nginx.root, "multi"), { recursive: true, force: true });
      spawnSync("sync");
      const { took, records } = await corvaneSend(a, b, chosen, 600_000);
      for (const m of records) await checkSame(join(src, m.fileName), m.filePath, false);
      await reset(a, b, records);
      console.log(
        `${n} x ${mib(each)} at once: CorVane ${secs(took)} ${rate(n * each, took)}, curl in parallel ${secs(c)} ${rate(n * each, c)}` +
          `  ratio ${(c / took).toFixed(2)}`,
      );
    }
    for (const f of files) rmSync(f);
  }

  if (parts.has("single")) {
    const single = makeFile(join(src, "single-99MiB.bin"), 99 * MiB);
    await compare("99 MiB", single, 99 * MiB, "one request", 99 * MiB);
    rmSync(single);
  }
  if (parts.has("chunked")) {
    const chunked = makeFile(join(src, "chunked-1GiB.bin"), GiB);
    await compare("1 GiB", chunked, GiB, "chunked", 8 * MiB);
    rmSync(chunked);
  }
  if (parts.has("multi")) await several([1, 4, 8], 128 * MiB);

  // The page's round trip of a send_text (command to result) against the
  // moment the peer's "chat-message" for it arrives, both seen here.
  if (parts.has("text")) {
    const trips = [];
    const arrivals = [];
    for (let i = 0; i < 20 * reps; i++) {
      const text = `bench ${i} ${randomBytes(4).toString("hex")}`;
      let arrived = null;
      b.onEvent = (event, p, at) => {
        if (event === "chat-message" && p.text === text && arrived === null) arrived = at;
      };
      const started = now();
      await a.call("send_text", { peerId: b.self.id, text, rich: false });
      const answered = now();
      while (arrived === null) await sleep(1);
      trips.push(answered - started);
      arrivals.push(arrived - started);
    }
    b.onEvent = () => {};
    await reset(a, b);
    const trip = median(trips);
    const arrival = median(arrivals);
    const ok = trip < GOAL_TEXT * arrival;
    if (!ok) fail("send_text round trip");
    console.log(
      `send_text: the page's round trip ${trip.toFixed(1)} ms, the peer's event after ${arrival.toFixed(1)} ms` +
        `  ratio ${(trip / arrival).toFixed(2)} (goal < ${GOAL_TEXT}) ${ok ? "met" : "MISSED"}`,
    );
  }

  // Peak memory while a 4 GiB file moves.
  if (parts.has("rss")) {
    const big = makeFile(join(src, "big-4GiB.bin"), 4 * GiB);
    spawnSync("sync");
    for (const inst of [a, b]) writeFileSync(`/proc/${inst.pid}/clear_refs`, "5");
    const rssBefore = [vm(a.pid, "VmRSS"), vm(b.pid, "VmRSS")];
    const sampled = [0, 0];
    const sampler = setInterval(() => {
      sampled[0] = Math.max(sampled[0], vm(a.pid, "VmRSS"));
      sampled[1] = Math.max(sampled[1], vm(b.pid, "VmRSS"));
    }, 100);
    let sent;
    try {
      sent = await corvaneSend(a, b, [big], 1_200_000);
    } finally {
      clearInterval(sampler);
    }
    const peaks = [vm(a.pid, "VmHWM"), vm(b.pid, "VmHWM")];
    await checkSame(big, sent.records[0].filePath, false);
    await reset(a, b, sent.records);
    rmSync(big);
    const ok = peaks.every((p) => p < GOAL_RSS);
    if (!ok) fail("4 GiB peak RSS");
    console.log(
      `4 GiB peak RSS: sender ${mib(peaks[0])}, receiver ${mib(peaks[1])}  (goal < ${mib(GOAL_RSS)}) ${ok ? "met" : "MISSED"}`,
    );
    console.log(
      `    RSS before ${mib(rssBefore[0])} / ${mib(rssBefore[1])}, highest sampled ${mib(sampled[0])} / ${mib(sampled[1])};` +
        ` sent in ${secs(sent.took)} ${rate(4 * GiB, sent.took)}`,
    );
  }

  // Many small files: one batch against a curl loop.
  if (parts.has("small")) {
    const ours = [];
    const theirs = [];
    const loop = `for f in "$@"; do curl -sS --fail -o /dev/null -H Expect: -T "$f" "${put("small/")}$(basename "$f")" || exit 1; done`;
    for (let r = 0; r < reps; r++) {
      spawnSync("sync");
      theirs.push(await timedInHost(1, "bash", ["-c", loop, "loop", ...small]));
      for (const p of small.slice(0, 3)) await checkSame(p, join(nginx.root, "small", p.slice(smallDir.length + 1)), true);
      rmSync(join(nginx.root, "small"), { recursive: true });
      spawnSync("sync");
      const { took, records } = await corvaneSend(a, b, small, 600_000);
      ours.push(took);
      for (const m of records) await checkSame(join(smallDir, m.fileName), m.filePath, r === 0);
      await reset(a, b, records);
    }
    const t = median(ours);
    const c = median(theirs);
    const ok = t < c;
    if (!ok) fail("1,000 x 4 KiB");
    console.log(
      `1,000 x 4 KiB: CorVane batch ${secs(t)}, curl loop ${secs(c)}  ratio ${(c / t).toFixed(2)} (goal > 1) ${ok ? "met" : "MISSED"}`,
    );
    console.log(`    runs CorVane ${ours.map(secs).join(", ")}; curl ${theirs.map(secs).join(", ")}`);
  }

  await a.stop();
  await b.stop();
  nginx.child.kill("SIGTERM");

  if (parts.has("discovery")) await discovery(fail);
  console.log(results.length ? `\nmissed: ${results.join(", ")}` : "\nevery goal met");
  return results.length ? 3 : 0;
}

// Many instances on one bridge, started together: how long until every one
// lists every other, and what each spends per minute once settled.
async function discovery(fail) {
  const crowd = "bd" + randomBytes(3).toString("hex");
  run(netns, ["up", crowd, String(DISCOVERY_HOSTS)]);
  extraNets.add(crowd);
  const instances = [];
  try {
    for (let h = 1; h <= DISCOVERY_HOSTS; h++) instances.push(new Instance(h, `Crowd${h}`, () => crowd));
    const started = now();
    await Promise.all(instances.map((inst) => inst.startIn(join(work, "crowd"))));
    const ready = now();
    const listedAt = new Array(instances.length).fill(null);
    const deadline = Date.now() + 60_000;
    while (listedAt.some((x) => x === null)) {
      if (Date.now() > deadline) throw new Error(`not every instance lists every other within 60 s`);
      await Promise.all(
        instances.map(async (inst, i) => {
          if (listedAt[i] !== null) return;
          const peers = await inst.call("get_peers");
          if (peers.length >= DISCOVERY_HOSTS - 1) listedAt[i] = now();
        }),
      );
      await sleep(20);
    }
    const all = Math.max(...listedAt) - ready;
    const listedOk = all <= GOAL_DISCOVERY_MS;
    if (!listedOk) fail("discovery: all listed");
    console.log(
      `${DISCOVERY_HOSTS} instances on one bridge: every one lists every other ${secs(all)} after the last start` +
        ` (starts took ${secs(ready - started)}; goal <= ${secs(GOAL_DISCOVERY_MS)}) ${listedOk ? "met" : "MISSED"}`,
    );
    await sleep(5000);
    const before = instances.map((inst) => cpuSeconds(inst.pid));
    await sleep(60_000);
    const shares = instances.map((inst, i) => (cpuSeconds(inst.pid) - before[i]) / 60);
    const worst = Math.max(...shares);
    const cpuOk = worst < GOAL_DISCOVERY_CPU;
    if (!cpuOk) fail("discovery: CPU");
    console.log(
      `    settled, CPU per instance over a minute: median ${(median(shares) * 100).toFixed(2)} %, highest ${(worst * 100).toFixed(2)} % of a core` +
        ` (goal < ${GOAL_DISCOVERY_CPU * 100} %) ${cpuOk ? "met" : "MISSED"}`,
    );
  } finally {
    await Promise.all(instances.map((inst) => (inst.child ? inst.stop() : null)));
    spawnSync(netns, ["down", crowd], { stdio: "ignore" });
    extraNets.delete(crowd);
  }
}

main().then(
  (code) => process.exit(code),
  (err) => {
    console.error(`bench transfer: ${err.stack ?? err}`);
    process.exit(1);
  },
);
