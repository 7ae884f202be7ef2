// What another program or account on the same machine can do to a running
// instance: links in peer texts that point back into the UI server, pages
// of other local ports, floods of idle connections, special files behind
// /asset, the local scripting routes and the data folder's permissions.
// Real instances in namespaces of the test, real Chromium inside them.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { startInstance } from "../lib/instance.mjs";
import { callFromPage, deviceRig, openMainPage } from "../lib/app.mjs";
import { sleep, waitFor } from "../lib/files.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 15_000;
// A click's effects (a page, a request) show within this; nothing else waits on it.
const SETTLE_MS = 1_500;
const LOCAL_TOKEN_HEADER = "X-CorVane-Local-Token";

const scratch = mkdtempSync(join(tmpdir(), "corvane-e2e-local-"));
chmodSync(scratch, 0o755);
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

// A page a peer could have sent: were it ever run as a page of the UI
// server's origin, it would call the bridge and tell the test.
function hostilePage(name) {
  const path = join(scratch, name);
  writeFileSync(path, "<!doctype html><script>window.__ran = 1; fetch('/asset?path=/etc/passwd')</script>");
  return path;
}

// A 1x1 PNG in the scratch folder; its path.
function dotPng(name) {
  const path = join(scratch, name);
  writeFileSync(path, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64"));
  return path;
}

// Pictures loaded through /asset by a page of the app, as "WxH" or "error".
function pictureSizes(page, paths) {
  return page.evaluate(
    (list) =>
      Promise.all(
        list.map(
          (p) =>
            new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
              img.onerror = () => resolve("error");
              img.src = `/asset?path=${encodeURIComponent(p)}`;
            }),
        ),
      ),
    paths,
  );
}

// Modes of every folder and file below `dir` that others could use.
function openEntries(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!e.isFile() && !e.isDirectory()) continue;
    const p = join(e.parentPath ?? e.path, e.name);
    const mode = statSync(p).mode & 0o777;
    if (mode & 0o077) out.push(`${p} ${mode.toString(8)}`);
  }
  return out;
}

// curl inside the instance's namespace, as root or as `nobody`; answers the
// status code and the body.
function curl(inst, args, { asNobody = false } = {}) {
  const cmd = ["curl", "-s", "-w", "\n%{http_code}", "--max-time", "10", ...args];
  const full = asNobody ? ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", ...cmd] : cmd;
  const out = inst.network.run(inst.host, full[0], full.slice(1), { check: false });
  const cut = out.lastIndexOf("\n");
  return { status: Number(out.slice(cut + 1)), body: out.slice(0, cut) };
}

describe("links and scripts between two devices", () => {
  const rig = deviceRig();
  let A;
  let B;

  before(async () => {
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS, openChats: true });
  });
  after(() => rig.stop());

  test("links from a peer that lead back into the UI server open nothing", async () => {
    const html = hostilePage("report.html");
    const target = `/asset?path=${encodeURIComponent(html)}`;
    const hostile = [
      { name: "Markdown to the own server", text: `see [report](http:${target})`, rich: false },
      { name: "Markdown to a host without slashes", text: "see [host](https:/evil.example)", rich: false },
      {
        name: "rich text to the own server",
        text: `<div data-corvane-rich="1"><p>see <a href="http:${target}">report</a> <a href="https:/evil.example">host</a></p></div>`,
        rich: true,
      },
    ];
    const context = B.page.context();
    const pages = [];
    context.on("page", (p) => pages.push(p.url()));
    const assetRequests = [];
    context.on("request", (r) => {
      if (r.url().includes("/asset?path=") && r.url().includes("report.html")) assetRequests.push(r.url());
    });
    const before = B.page.url();

    for (const c of hostile) {
      await callFromPage(A.page, "send_text", { peerId: B.id, text: c.text, rich: c.rich });
      const row = B.page.getByTestId("message-row").filter({ hasText: "see" }).last();
      await row.waitFor({ timeout: ARRIVAL_MS });
      const links = row.locator("a");
      const n = await links.count();
      assert.ok(n > 0, `${c.name}: the link text is shown`);
      for (let i = 0; i < n; i++) {
        await links.nth(i).click();
        await links.nth(i).click({ button: "middle" });
      }
      await sleep(SETTLE_MS);
      // A click on a rich card may open its preview; it is left as it came.
      await B.page.keyboard.press("Escape");
      assert.deepEqual(pages, [], c.name);
      assert.deepEqual(assetRequests, [], c.name);
      assert.equal(B.page.url(), before, c.name);
      assert.equal(await B.page.evaluate(() => window.__ran), undefined, c.name);
    }

    // Opened on its own anyway, the file is no page of the origin.
    const tab = await context.newPage();
    const res = await tab.goto(`${B.inst.origin}${target}`);
    assert.equal(res.status(), 200);
    assert.match(res.headers()["content-type"], /^text\/plain/);
    assert.equal(res.headers()["content-security-policy"], "sandbox; default-src 'none'");
    assert.equal(res.headers()["x-content-type-options"], "nosniff");
    assert.equal(res.headers()["cross-origin-resource-policy"], "same-origin");
    assert.equal(await tab.evaluate(() => window.__ran), undefined);
    await tab.close();
  });

  test("pictures of the conversation still load through /asset", async () => {
    const png = dotPng("dot.png");
    const svg = join(scratch, "dot.svg");
    writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2"/></svg>');
    assert.deepEqual(await pictureSizes(B.page, [png, svg]), ["1x1", "3x2"]);
  });

  test("only this user's own scripts can use the local scripting routes", async () => {
    const config = await callFromPage(A.page, "get_config");
    const port = config.port ?? 47811;
    const tokenFile = join(A.inst.dataDir, "local-token");
    const token = readFileSync(tokenFile, "utf8");
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.equal(statSync(tokenFile).mode & 0o777, 0o600);

    const send = (body, headers, opts) =>
      curl(
        A.inst,
        [
          "-X",
          "POST",
          `http://127.0.0.1:${port}/api/send/file`,
          "-H",
          "Content-Type: application/json",
          ...headers.flatMap((h) => ["-H", h]),
          "--data-binary",
          JSON.stringify(body),
        ],
        opts,
      );
    const secret = join(scratch, "root-only.txt");
    writeFileSync(secret, "only root may read this");
    chmodSync(secret, 0o600);
    const body = { to: B.id, path: secret };

    // Another account: it cannot read the token, and without it gets nowhere.
    const read = A.inst.network.run(A.inst.host, "setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "cat", tokenFile], {
      check: false,
    });
    assert.equal(read, "");
    for (const headers of [[], [`${LOCAL_TOKEN_HEADER}: ${"0".repeat(64)}`], [`${LOCAL_TOKEN_HEADER}: `]]) {
      const res = send(body, headers, { asNobody: true });
      assert.equal(res.status, 403, headers.join());
    }
    // This user's own script, with the token it reads.
    const text = curl(A.inst, [
      "-X",
      "POST",
      `http://127.0.0.1:${port}/api/send/text`,
      "-H",
      "Content-Type: application/json",
      "-H",
      `${LOCAL_TOKEN_HEADER}: ${token}`,
      "--data-binary",
      JSON.stringify({ to: B.id, text: "from a script of Alder's user" }),
    ]);
    assert.equal(text.status, 200, text.body);
    assert.equal(JSON.parse(text.body).text, "from a script of Alder's user");
    await B.page.getByTestId("message-row").filter({ hasText: "from a script of Alder's user" }).waitFor({ timeout: ARRIVAL_MS });
    // Nothing of the refused sends reached B.
    assert.equal(await B.page.getByTestId("message-row").filter({ hasText: "root-only" }).count(), 0);
  });

  test("the data folder and its stores are private to the user", async () => {
    for (const side of [A, B]) {
      assert.equal(statSync(side.inst.dataDir).mode & 0o777, 0o700);
      // The history's journal or its folded file holds the texts above.
      await waitFor(
        "the history is stored",
        () => readdirSync(side.inst.dataDir).some((n) => n.startsWith("history.")),
        10_000,
      );
      assert.deepEqual(openEntries(side.inst.dataDir), []);
    }
  });
});

describe("the UI server against other local programs", () => {
  let inst;
  let browser;

  before(async () => {
    // A data folder an older build left readable by everyone.
    const dataDir = join(scratch, "old-data");
    mkdirSync(dataDir, { mode: 0o755 });
    chmodSync(dataDir, 0o755);
    writeFileSync(join(dataDir, "notes-left-open.txt"), "x", { mode: 0o644 });
    inst = await startInstance({
      dataDir,
      env: { CORVANE_TEST_HOOKS: "1", CORVANE_UI_IDLE_TIMEOUT_MS: "1000" },
    });
    browser = await inst.launchBrowser();
  });
  after(async () => {
    await inst?.stop();
  });

  test("a folder left open by an older build is made private at start", () => {
    assert.equal(statSync(inst.dataDir).mode & 0o777, 0o700);
    assert.deepEqual(openEntries(inst.dataDir), []);
  });

  test("a page on another local port reaches neither the bridge nor /asset", async () => {
    const context = await browser.newContext();
    // The user's own page first, so the browser holds the cookie.
    const own = await context.newPage();
    await own.goto(`${inst.url}&window=main`);
    await own.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
    const png = dotPng("seen.png");
    const script = join(scratch, "leak.js");
    writeFileSync(script, "window.__leaked = 1;");

    const otherPort = inst.port === 65535 ? inst.port - 1 : inst.port + 1;
    const attacker = `http://127.0.0.1:${otherPort}`;
    const page = await context.newPage();
    await page.route(`${attacker}/`, (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>attacker</title>" }),
    );
    await page.goto(`${attacker}/`);
    const outcome = await page.evaluate(
      async ({ ui, png, script }) => {
        const load = (el, src) =>
          new Promise((resolve) => {
            el.onload = () => resolve("loaded");
            el.onerror = () => resolve("refused");
            el.src = src;
            document.body.append(el);
          });
        const bridge = await new Promise((resolve) => {
          const ws = new WebSocket(`ws://${new URL(ui).host}/bridge?window=main`);
          ws.onopen = () => {
            ws.send(JSON.stringify({ type: "call", id: 1, cmd: "get_config", args: {} }));
            ws.onmessage = (e) => resolve(`answered ${e.data}`);
          };
          ws.onerror = () => resolve("refused");
        });
        return {
          image: await load(new Image(), `${ui}/asset?path=${encodeURIComponent(png)}`),
          script: await load(document.createElement("script"), `${ui}/asset?path=${encodeURIComponent(script)}`),
          bridge,
          leaked: window.__leaked ?? null,
        };
      },
      { ui: inst.origin, png, script },
    );
    assert.equal(outcome.image, "refused");
    assert.equal(outcome.script, "refused");
    assert.equal(outcome.bridge, "refused");
    assert.equal(outcome.leaked, null);
    // The server itself refuses what the browser marks as another site's,
    // whatever the browser would do with the answer.
    const direct = await inst.request({
      path: `/asset?path=${encodeURIComponent(png)}`,
      headers: {
        Host: `127.0.0.1:${inst.port}`,
        Cookie: `corvane_ui=${inst.token}`,
        "Sec-Fetch-Site": "same-site",
        Origin: attacker,
        Connection: "close",
      },
    });
    assert.equal(direct.status, 403);

    // The user's own page still loads the picture.
    assert.deepEqual(await pictureSizes(own, [png]), ["1x1"]);
    await context.close();
  });

  test("thousands of idle connections time out and the process lives", async () => {
    // Half stop inside a request head, half never say anything; each must be
    // closed by the server's time-out.
    const flood = `
      const net = require("node:net");
      const n = ${2000};
      let closed = 0, opened = 0;
      for (let i = 0; i < n; i++) {
        const s = net.connect({ host: "127.0.0.1", port: ${inst.port} });
        s.on("connect", () => { opened++; if (i % 2) s.write("GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n"); });
        s.on("error", () => {});
        s.on("close", () => { if (++closed === n) { console.log(JSON.stringify({ opened, closed })); process.exit(0); } });
        s.resume();
      }
    `;
    // The teardown races that ended the process did not do so every time:
    // a few rounds of time-outs.
    for (let round = 0; round < 3; round++) {
      const out = await new Promise((resolve, reject) => {
        const child = inst.network.spawn(inst.host, process.execPath, ["-e", flood], { stdio: ["ignore", "pipe", "pipe"] });
        let text = "";
        child.stdout.on("data", (c) => (text += c));
        child.once("exit", (code) => (code === 0 ? resolve(JSON.parse(text)) : reject(new Error(`flood ended with ${code}`))));
      });
      assert.equal(out.opened, 2000, `round ${round}`);
      assert.equal(inst.process.exitCode, null, `round ${round}`);
      assert.equal(inst.process.signalCode, null, `round ${round}`);
    }
    const res = await inst.request({ path: `/?token=${inst.token}`, headers: { Host: `127.0.0.1:${inst.port}`, Connection: "close" } });
    assert.equal(res.status, 200);
  });

  test("a FIFO behind /asset answers at once, and SIGTERM still ends the process", async () => {
    const fifo = join(scratch, "pipe");
    execFileSync("mkfifo", [fifo]);
    const ask = () =>
      inst.request({
        path: `/asset?path=${encodeURIComponent(fifo)}`,
        headers: { Host: `127.0.0.1:${inst.port}`, Cookie: `corvane_ui=${inst.token}`, Connection: "close" },
      });
    // More at once than the runtime has threads: none may hold one.
    const answers = await Promise.all(Array.from({ length: 16 }, ask));
    for (const a of answers) assert.equal(a.status, 404);
    const page = await inst.request({ path: `/?token=${inst.token}`, headers: { Host: `127.0.0.1:${inst.port}`, Connection: "close" } });
    assert.equal(page.status, 200);
    // Ended by SIGTERM itself, not by the SIGKILL that follows a hang.
    const ended = await inst.stop();
    assert.equal(ended.signal, null, ended.stderr);
    // And it ended cleanly: nothing it held outlived the runtime it was made on.
    assert.equal(ended.code, 0, ended.stderr);
  });
});
