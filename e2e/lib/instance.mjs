// Runs CorVane instances for browser tests, each inside a network namespace
// made for the test, and drives Chromium inside the same namespace: an
// instance never runs in the host namespace, and neither does a browser that
// talks to it.
//
//   const inst = await startInstance({ bin });        // its own one-host network
//   const browser = await inst.launchBrowser();       // Chromium in that namespace
//   await inst.request({ path: "/", headers: {...} }) // raw HTTP from inside
//   await inst.stop();                                // browser, instance, namespace
//
// For several instances on one network: createNetwork(n), then
// startInstance({ network, host: i }) for each.

import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const artifactsDir = join(repoRoot, "e2e", "artifacts");
const netnsScript = join(repoRoot, "scripts", "netns");
const rawRequestScript = join(here, "raw-request.mjs");

// How long an instance may take to print its address (sanitiser builds start slowly).
const START_TIMEOUT_MS = 20_000;
// How long an instance may take to end after SIGTERM before it is killed.
const STOP_TIMEOUT_MS = 5_000;

export const CHROMIUM_FLAGS = [
  "--headless",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

export function defaultBinary() {
  return resolve(repoRoot, process.env.CORVANE_BIN ?? "build/test/corvane");
}

export function chromiumPath() {
  if (process.env.CORVANE_CHROMIUM) return process.env.CORVANE_CHROMIUM;
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" });
  const path = found.stdout.trim();
  if (found.status !== 0 || !path) {
    throw new Error("chromium not found: install Debian's chromium (scripts/setup) or set CORVANE_CHROMIUM");
  }
  return path;
}

// Networks still up and temporary folders, removed when the process ends
// however it ends.
const liveNetworks = new Set();
const liveDirs = new Set();

function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  liveDirs.add(dir);
  return dir;
}

function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
  liveDirs.delete(dir);
}

function netnsDown(name) {
  spawnSync(netnsScript, ["down", name], { stdio: "ignore" });
  liveNetworks.delete(name);
}

function downAll() {
  for (const name of [...liveNetworks]) netnsDown(name);
  for (const dir of [...liveDirs]) removeDir(dir);
}

process.on("exit", downAll);
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(sig, () => {
    downAll();
    process.exit(128 + (sig === "SIGINT" ? 2 : sig === "SIGTERM" ? 15 : 1));
  });
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8" });
  if (r.status !== 0) {
    throw new Error(`${cmd} ${args.join(" ")} failed (${r.status}): ${r.stderr.trim()}`);
  }
  return r.stdout;
}

// Runs raw-request.mjs through `spawnNode` (inside a namespace) and answers
// its { status, headers, body }.
async function rawRequest(spawnNode, wanted) {
  const helper = spawnNode([rawRequestScript, JSON.stringify(wanted)], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  helper.stdout.on("data", (c) => (out += c));
  helper.stderr.on("data", (c) => (err += c));
  const code = await new Promise((r) => helper.once("exit", r));
  if (code !== 0) throw new Error(`raw request failed (${code}): ${err}`);
  return JSON.parse(out);
}

export function createNetwork(hosts = 1) {
  if (process.getuid && process.getuid() !== 0) {
    throw new Error("browser tests need root to create network namespaces (ip netns)");
  }
  // The harness takes 1-8 of [a-z0-9]: "e" and seven random hex digits.
  const name = "e" + randomBytes(4).toString("hex").slice(0, 7);
  liveNetworks.add(name);
  // The runner sweeps these after the run, in case this process is killed
  // before it can tear them down itself.
  if (process.env.CORVANE_E2E_NETNS_LOG) appendFileSync(process.env.CORVANE_E2E_NETNS_LOG, `${name}\n`);
  try {
    run(netnsScript, ["up", name, String(hosts)]);
  } catch (err) {
    netnsDown(name);
    throw err;
  }
  return {
    name,
    hosts,
    address: (i) => run(netnsScript, ["addr", name, String(i)]).trim(),
    // A child process inside host i.
    spawn: (i, cmd, args = [], opts = {}) => spawn(netnsScript, ["exec", name, String(i), cmd, ...args], opts),
    // A command run to its end inside host i; its standard output. A failure
    // throws unless `check` is false.
    run(i, cmd, args = [], { check = true } = {}) {
      const r = spawnSync(netnsScript, ["exec", name, String(i), cmd, ...args], { encoding: "utf8" });
      if (check && r.status !== 0) throw new Error(`${cmd} ${args.join(" ")}: ${r.stderr.trim()}`);
      return r.stdout;
    },
    // Outgoing bytes of host i held to `rate` (a tc rate such as "48mbit"),
    // so that transfers last long enough to be watched; null lifts it.
    limitRate(i, rate) {
      this.run(i, "tc", ["qdisc", "del", "dev", "eth0", "root"], { check: false });
      if (rate) this.run(i, "tc", ["qdisc", "add", "dev", "eth0", "root", "tbf", "rate", rate, "burst", "256kb", "latency", "400ms"]);
    },
    // One raw HTTP/1.1 request from host i to `to` (or `host`: an address of
    // this network, or 127.0.0.1), so the service sees it come from host i;
    // answers { status, headers, body }.
    request(i, { to, host, port, path = "/", method = "GET", headers = {}, body } = {}) {
      const target = to ?? host ?? "127.0.0.1";
      return rawRequest((args, opts) => this.spawn(i, process.execPath, args, opts), { host: target, port, path, method, headers, body });
    },
    down: () => netnsDown(name),
  };
}

function waitForUrl(child, stderrChunks) {
  return new Promise((resolvePromise, reject) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`no "CorVane UI:" line within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
    function fail(err) {
      clearTimeout(timer);
      const stderr = Buffer.concat(stderrChunks).toString();
      reject(new Error(`${err.message}\nstdout: ${out}\nstderr: ${stderr}`));
    }
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^CorVane UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolvePromise({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.once("exit", (code, signal) => fail(new Error(`instance ended before it was ready (code ${code}, signal ${signal})`)));
    child.once("error", fail);
  });
}

// Starts `bin --no-window` in host `host` of `network` (a fresh one-host
// network when none is given) with a temporary data folder. A `dataDir`
// given by the caller is used instead and left in place when the instance
// stops, so that a later instance can start again on the same data.
export async function startInstance({
  bin = defaultBinary(),
  args = ["--no-window"],
  env = {},
  network,
  host = 1,
  dataDir: givenDataDir,
} = {}) {
  if (!existsSync(bin)) throw new Error(`${bin} is missing: build it first (scripts/build test)`);
  const ownNetwork = !network;
  const net = network ?? createNetwork(1);
  const dataDir = givenDataDir ?? tempDir("corvane-e2e-");
  const dropDataDir = () => {
    if (!givenDataDir) removeDir(dataDir);
  };
  const browsers = [];
  let child;
  let exited = null;
  const stderrChunks = [];
  try {
    child = net.spawn(host, bin, args, {
      env: { ...process.env, CORVANE_DATA_DIR: dataDir, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.stdout.setEncoding("utf8");
    child.stderr.on("data", (c) => stderrChunks.push(c));
    const exitedPromise = new Promise((r) => child.once("exit", (code, signal) => r((exited = { code, signal }))));
    const { url, port, token } = await waitForUrl(child, stderrChunks);
    const origin = `http://127.0.0.1:${port}`;

    let stopped = null;
    const inst = {
      network: net,
      host,
      url,
      port,
      token,
      origin,
      dataDir,
      process: child,
      stderr: () => Buffer.concat(stderrChunks).toString(),

      // Chromium inside this instance's namespace. Extra launch options are
      // passed on; extra flags go in `args`.
      async launchBrowser({ args: extraArgs = [], ...options } = {}) {
        const wrapperDir = tempDir("corvane-chromium-");
        const wrapper = join(wrapperDir, "chromium");
        writeFileSync(
          wrapper,
          `#!/bin/sh\nexec ${shellQuote(netnsScript)} exec ${net.name} ${host} ${shellQuote(chromiumPath())} "$@"\n`,
        );
        chmodSync(wrapper, 0o755);
        const browser = await chromium.launch({
          executablePath: wrapper,
          headless: true,
          args: [...CHROMIUM_FLAGS, ...extraArgs],
          timeout: 30_000,
          ...options,
        });
        browser.once("disconnected", () => removeDir(wrapperDir));
        browsers.push(browser);
        return browser;
      },

      // One raw HTTP/1.1 request from inside the namespace; answers
      // { status, headers, body } (body empty after a 101).
      request({ path = "/", method = "GET", headers = {}, port: toPort = port } = {}) {
        return rawRequest((args, opts) => net.spawn(host, process.execPath, args, opts), { port: toPort, path, method, headers });
      },

      // Ends the instance at once with `signal` (no grace period, no clean-up
      // of its own) and answers how it ended; stop() still has to follow.
      async kill(signal = "SIGKILL") {
        if (!exited) child.kill(signal);
        await exitedPromise;
        return exited;
      },

      // Ends the browsers, then the instance (SIGTERM, SIGKILL after a grace
      // period), then the namespace if the instance made it. Answers how the
      // instance ended.
      async stop() {
        if (stopped) return stopped;
        stopped = (async () => {
          for (const b of browsers) await b.close().catch(() => {});
          if (!exited) {
            child.kill("SIGTERM");
            const killer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
            await exitedPromise;
            clearTimeout(killer);
          }
          if (ownNetwork) net.down();
          dropDataDir();
          return { ...exited, stderr: inst.stderr() };
        })();
        return stopped;
      },
    };
    return inst;
  } catch (err) {
    if (child && !exited) child.kill("SIGKILL");
    if (ownNetwork) net.down();
    dropDataDir();
    throw err;
  }
}

function shellQuote(s) {
  return `'${String(s).replace(/'/g, `'\\''`)}'`;
}

// A file name under e2e/artifacts/ (made if missing).
export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

// Saves a screenshot of `target` (a page or a locator) under e2e/artifacts/.
// A loaded machine's Chromium now and then fails to capture a frame at all;
// a second try a moment later gets it.
export async function saveScreenshot(target, name, options = {}) {
  const path = artifactPath(name);
  try {
    await target.screenshot({ ...options, path });
  } catch (err) {
    if (!/Unable to capture screenshot/.test(String(err?.message))) throw err;
    await new Promise((done) => setTimeout(done, 250));
    await target.screenshot({ ...options, path });
  }
}
