// What the remote-access benches share: the scratch folder and the children
// to end, formatting, process figures, nginx in the owner's host, and two
// release instances paired and granted.

import { spawnSync } from "node:child_process";
import { readFileSync, readlinkSync, realpathSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "../../e2e/lib/files.mjs";
import { startInstance } from "../../e2e/lib/instance.mjs";
import { Bridge } from "./bridge.mjs";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const bin = resolve(repo, process.env.CORVANE_BIN ?? "build/release/corvane");
export const reps = Math.max(1, Number(process.env.CORVANE_BENCH_REPS ?? 3));

export const MiB = 1024 * 1024;
export const GiB = 1024 * MiB;
export const NGINX_PORT = 8089;
export const EVENT_MS = 15_000;

// ---------------------------------------------------------------- cleanup

const children = new Set();
let work = null;

function cleanUp() {
  for (const c of children) {
    try {
      c.kill("SIGKILL");
    } catch {}
  }
  children.clear();
  if (work) rmSync(work, { recursive: true, force: true });
  work = null;
}
// Runs after e2e/lib/instance.mjs's own exit handler, which downs the
// networks and so ends whatever still runs inside them.
process.on("exit", cleanUp);

export function track(child) {
  children.add(child);
  child.once("exit", () => children.delete(child));
  return child;
}

// Checks what bench `name` needs, builds the release binary when it is
// missing, and answers this run's scratch folder, removed at exit.
export function prepare(name, tools) {
  if (process.getuid() !== 0) throw new Error(`needs root (network namespaces): sudo scripts/bench ${name}`);
  for (const tool of tools) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) throw new Error(`${tool} is missing (scripts/setup)`);
  }
  if (!existsSync(bin)) {
    if (process.env.CORVANE_BIN) throw new Error(`${bin} is missing`);
    console.log("build/release/corvane is missing: scripts/build release");
    const r = spawnSync(join(repo, "scripts", "build"), ["release"], { stdio: "inherit" });
    if (r.status !== 0) throw new Error("scripts/build release failed");
  }
  work = mkdtempSync(join(process.env.CORVANE_BENCH_DIR ?? tmpdir(), `corvane-bench-${name}-`));
  return work;
}

// ---------------------------------------------------------------- helpers

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const ms = (s) => `${(s * 1000).toFixed(2)} ms`;
export const secs = (s) => `${s.toFixed(2)} s`;
export const rate = (bytes, s) => `${(bytes / MiB / s).toFixed(0)} MiB/s`;
export const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

export function vm(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) * 1024 : 0;
}

// CPU seconds the process spent so far: [user, system].
export function cpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ").at(-1).split(" ");
  return [Number(fields[11]) / 100, Number(fields[12]) / 100];
}

// The instance's own process: `ip netns exec` replaces itself with it.
export function instancePid(inst) {
  const pid = inst.process.pid;
  const exe = readlinkSync(`/proc/${pid}/exe`);
  if (exe !== realpathSync(bin)) throw new Error(`pid ${pid} runs ${exe}, not ${bin}`);
  return pid;
}

// nginx serving `root` in host 1 of `net`; `http` adds lines to its http block.
export function startNginx(net, root, address, http = "") {
  const dir = join(work, "nginx");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "nginx.conf"),
    `worker_processes 1;
user root;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;${http}
  server {
    listen ${address}:${NGINX_PORT};
    root ${root};
  }
}
`,
  );
  const child = track(net.spawn(1, "nginx", ["-p", dir, "-c", join(dir, "nginx.conf")], { stdio: ["ignore", "ignore", "inherit"] }));
  return waitFor("nginx", () => child.exitCode === null && existsSync(join(dir, "nginx.pid")), 5000, 50).then(() => child);
}

// ---------------------------------------------------------------- set-up

export async function startSide(net, host, nickname) {
  const inst = await startInstance({ bin, network: net, host });
  const bridge = new Bridge(inst);
  await bridge.open(["lan-event"]);
  const inbox = join(work, `inbox-${host}`);
  mkdirSync(inbox, { recursive: true });
  const self = await bridge.call("start_app", { nickname, downloadDir: inbox });
  return { inst, bridge, id: self.id, pid: instancePid(inst), inbox };
}

// The visitor pairs with the owner, asks, and the owner grants `root`.
export async function grantVisitor(owner, visitor, root) {
  await waitFor("the devices hear each other", async () => (await visitor.bridge.call("get_peers")).some((p) => p.id === owner.id), EVENT_MS);
  const pairing = await visitor.bridge.call("start_trust_pairing", { peerId: owner.id });
  await owner.bridge.call("respond_trust_request", { requestId: pairing.requestId, code: pairing.code, accept: true });
  await waitFor(
    "paired",
    async () => (await visitor.bridge.call("get_trusted_peers")).some((p) => p.id === owner.id && p.level === 2),
    EVENT_MS,
  );
  await visitor.bridge.call("start_remote_access", { peerId: owner.id });
  const request = await waitFor("access request", () => owner.bridge.heard("access-request").find((r) => r.from === visitor.id), EVENT_MS);
  await owner.bridge.call("respond_remote_access", { requestId: request.requestId, approved: true, roots: [root] });
  await waitFor("granted", () => visitor.bridge.heard("access-state").some((s) => s.status === "granted"), EVENT_MS);
}

// Stops both sides and the network and says which goals were missed; the
// exit code (3 when one was).
export async function finish(sides, net, missed) {
  for (const side of sides) {
    side.bridge.close();
    await side.inst.stop();
  }
  net.down();
  console.log(missed.length ? `\nmissed: ${missed.join(", ")}` : "\nevery goal met");
  return missed.length ? 3 : 0;
}

// Runs `main` and exits with its code, or 1 after printing what failed.
export function run(name, main) {
  main().then(
    (code) => process.exit(code),
    (err) => {
      console.error(`bench ${name}: ${err.stack ?? err}`);
      process.exit(1);
    },
  );
}
