// Video link previews fetched by a real instance from a local HTTPS server
// that stands in for the two sites: the server and the viewing instance share
// a namespace, the sites' names are mapped to the server through the test
// resolve variable, and the test CA is the server's own certificate. Two
// more names reach the namespace only through its hosts file, one pointing at
// the host's own test-network address and one at loopback, so that a redirect
// to them is a real hop that the address check must refuse.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, rmdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, openMainPage, setUpDevices } from "../../lib/app.mjs";
import { waitFor } from "../../lib/files.mjs";
import { pngFile } from "./bubbles.fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 20_000;
const SITE_HOSTS = ["www.bilibili.com", "b23.tv", "www.douyin.com", "i0.hdslb.com"];
const LAN_HOST = "lan.bilibili.com";
const LOOP_HOST = "loop.bilibili.com";

function makeCertificate(dir) {
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  const names = [...SITE_HOSTS, LAN_HOST, LOOP_HOST].map((h) => `DNS:${h}`).join(",");
  const r = spawnSync(
    "openssl",
    ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=video sites stand-in",
     "-addext", `subjectAltName=${names}`, "-keyout", key, "-out", cert],
    { encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`openssl req: ${r.stderr}`);
  return { key, cert };
}

// The server inside host 1, with the requests it saw.
async function startSiteServer(net, config) {
  const child = net.spawn(1, process.execPath, [join(here, "link-previews.server.mjs"), JSON.stringify(config)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const seen = [];
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`site server ended (${code})`)));
    lines.on("line", (line) => {
      if (line === "ready") return resolve();
      seen.push(JSON.parse(line));
    });
  });
  return {
    seen,
    stop: () =>
      new Promise((r) => {
        if (child.exitCode !== null) return r();
        child.once("exit", r);
        child.kill("SIGTERM");
      }),
  };
}

describe("video link previews", () => {
  let net;
  let dir;
  let server;
  let hostsDir;
  let madeNetnsDir = false;
  const insts = [];
  let viewer;
  let sender;

  before(async () => {
    net = createNetwork(2);
    dir = mkdtempSync(join(tmpdir(), "corvane-sites-"));
    const { key, cert } = makeCertificate(dir);
    // `ip netns exec` lays this over /etc/hosts for what runs in host 1.
    madeNetnsDir = !existsSync("/etc/netns");
    hostsDir = join("/etc/netns", `cv-${net.name}-1`);
    mkdirSync(hostsDir, { recursive: true });
    writeFileSync(join(hostsDir, "hosts"), `127.0.0.1 localhost\n${net.address(1)} ${LAN_HOST}\n127.0.0.1 ${LOOP_HOST}\n`);
    const cover = pngFile(dir, "cover.png", 640, 360);
    server = await startSiteServer(net, { key, cert, cover, lanHost: LAN_HOST, loopHost: LOOP_HOST });
    const env = {
      CORVANE_TEST_HOOKS: "1",
      CORVANE_TEST_CA_FILE: cert,
      CORVANE_TEST_RESOLVE: SITE_HOSTS.map((h) => `${h}:443:127.0.0.1`).join(","),
    };
    insts.push(await startInstance({ network: net, host: 1, env }));
    insts.push(await startInstance({ network: net, host: 2 }));
    [viewer, sender] = await setUpDevices(insts, ["Viewer", "Sender"], { discoveryMs: DISCOVERY_MS });
  });

  after(async () => {
    for (const inst of insts) await inst.stop();
    await server?.stop();
    net?.down();
    if (hostsDir) rmSync(hostsDir, { recursive: true, force: true });
    if (madeNetnsDir && existsSync("/etc/netns") && readdirSync("/etc/netns").length === 0) rmdirSync("/etc/netns");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const preview = (url) => callFromPage(viewer.page, "fetch_link_preview", { url });
  const requested = (path) => server.seen.some((e) => e.event === "request" && e.path === path);

  test("a page with metadata gives title, author, duration and a small embedded cover", async () => {
    const cases = [
      {
        url: "https://b23.tv/demo",
        want: { url: "https://b23.tv/demo", title: "Lanterns over the river", author: "Harbour Films", site: "bilibili", duration: 205 },
        cover: true,
      },
      {
        url: "https://www.douyin.com/video/7",
        want: { url: "https://www.douyin.com/video/7", title: "Noodles at dawn", author: "Morning Kitchen", site: "douyin", duration: 45 },
        cover: false,
      },
    ];
    for (const c of cases) {
      const got = await preview(c.url);
      assert.ok(got, c.url);
      const { cover, ...rest } = got;
      assert.deepEqual(rest, c.want, c.url);
      if (!c.cover) {
        assert.equal(cover, null, c.url);
        continue;
      }
      assert.match(cover, /^data:image\/jpeg;base64,/);
      const size = await viewer.page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      }, cover);
      assert.deepEqual(size, [480, 270], "the 640 x 360 cover is scaled down");
    }
    assert.ok(requested("/bfs/archive/cover.png"));
  });

  test("nothing is fetched or found: null", async () => {
    const cases = [
      // A page without metadata.
      { url: "https://www.bilibili.com/video/plain", reaches: "/video/plain" },
      // A redirect away from HTTPS.
      { url: "https://www.bilibili.com/video/to-plain-http", reaches: "/video/to-plain-http" },
      // Not one of the sites: never asked for.
      { url: "https://example.com/video/BV1demo", reaches: null },
      { url: "http://www.bilibili.com/video/BV1demo", reaches: null },
    ];
    for (const c of cases) {
      assert.equal(await preview(c.url), null, c.url);
      if (c.reaches) assert.ok(requested(c.reaches), c.url);
    }
  });

  test("a redirect to this machine or its network is not followed", async () => {
    const cases = [
      { url: "https://www.bilibili.com/video/to-lan", target: "/video/reached-lan" },
      { url: "https://www.bilibili.com/video/to-loop", target: "/video/reached-loop" },
      { url: "https://www.bilibili.com/video/to-literal", target: "/video/reached-literal" },
    ];
    for (const c of cases) {
      assert.equal(await preview(c.url), null, c.url);
      assert.ok(requested(new URL(c.url).pathname), `${c.url} was asked for`);
      assert.ok(!requested(c.target), `${c.url} was followed to ${c.target}`);
    }
  });

  test("a 50 MiB page is cut at the cap and still gives its card", async () => {
    const got = await preview("https://www.bilibili.com/video/huge");
    assert.equal(got?.title, "A very long page");
    await waitFor("the server to see the reader go", () => server.seen.some((e) => e.event === "cut" && e.path === "/video/huge"), 10_000);
  });

  test("the conversation shows the card for a video link and none for a plain page", async () => {
    await viewer.page.getByTestId(`device-row-${sender.id}`).click();
    await viewer.page.getByTestId("chat-panel").waitFor();
    await callFromPage(sender.page, "send_text", { peerId: viewer.id, text: "plain https://www.bilibili.com/video/plain", rich: false });
    await callFromPage(sender.page, "send_text", { peerId: viewer.id, text: "look https://b23.tv/demo", rich: false });
    const rows = viewer.page.getByTestId("message-row");
    // The card takes the place of the text; a second card would break the
    // locator's strictness.
    const card = rows.getByTestId("link-card");
    await card.waitFor({ timeout: ARRIVAL_MS });
    const text = await card.textContent();
    for (const part of ["Bilibili", "Lanterns over the river", "Harbour Films", "3:25"]) assert.ok(text.includes(part), `${part} in ${text}`);
    assert.match(await card.locator("img").getAttribute("src"), /^data:image\/jpeg;base64,/);
    const plain = rows.filter({ hasText: "video/plain" });
    await plain.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await plain.getByTestId("link-card").count(), 0);
    await saveScreenshot(viewer.page, "chat-link-card-en-US-light.png");

    const dark = await openMainPage(viewer.inst, { browser: viewer.browser, colorScheme: "dark" });
    try {
      await dark.page.getByTestId(`device-row-${sender.id}`).click({ timeout: 20_000 });
      await dark.page.getByTestId("link-card").waitFor({ timeout: ARRIVAL_MS });
      await saveScreenshot(dark.page, "chat-link-card-en-US-dark.png");
    } finally {
      await dark.context.close();
    }
  });
});
