// What the UI server refuses: the page without its token, a foreign Host
// (DNS rebinding) and a bridge opened from a foreign Origin.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startInstance } from "../lib/instance.mjs";
import { bridgeOpens, navigate } from "../lib/browser.mjs";
import { probeBinary } from "../lib/probe.mjs";

// Marks of the app's page in a body.
const APP_PAGE = /\/assets\/|data-testid/;

describe("UI server guards", () => {
  let inst;
  let browser;
  let host;
  let cookie;

  before(async () => {
    inst = await startInstance({ bin: probeBinary });
    browser = await inst.launchBrowser();
    host = `127.0.0.1:${inst.port}`;
    cookie = `corvane_ui=${inst.token}`;
  });
  after(async () => {
    await inst?.stop();
  });

  test("without the token: 403, no page, no bridge, no assets", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    for (const url of [
      `${inst.origin}/?window=main`,
      `${inst.origin}/index.html`,
      `${inst.origin}/?token=${"0".repeat(inst.token.length)}&window=main`,
      `${inst.origin}/?token=${inst.token.slice(0, -1)}&window=main`,
    ]) {
      const res = await navigate(page, url);
      assert.equal(res.status(), 403, url);
      // Chromium shows its own error page; none of the app's may come through.
      assert.doesNotMatch(await res.text(), APP_PAGE, url);
      assert.equal(res.headers()["set-cookie"], undefined, url);
    }
    // A page of the app's own origin that never got the cookie.
    await page.route(`${inst.origin}/blank`, (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>blank</title>" }),
    );
    await page.goto(`${inst.origin}/blank`);
    assert.equal(await bridgeOpens(page, `ws://${host}/bridge?window=main`), false);
    assert.equal(await page.evaluate(async () => (await fetch("/assets/index.js")).status), 403);
    await context.close();
  });

  test("a foreign Host gets nothing, even with the token", async () => {
    const page = `/?token=${inst.token}&window=main`;
    const cases = [
      { name: "foreign name", headers: { Host: `evil.example:${inst.port}` }, status: 403 },
      { name: "other port", headers: { Host: `127.0.0.1:${inst.port === 65535 ? 1 : inst.port + 1}` }, status: 403 },
      { name: "no port", headers: { Host: "127.0.0.1" }, status: 403 },
      { name: "no Host", headers: {}, status: 403 },
      { name: "foreign Host with the cookie", headers: { Host: `evil.example:${inst.port}`, Cookie: cookie }, status: 403 },
      { name: "127.0.0.1", headers: { Host: host }, status: 200 },
      { name: "localhost", headers: { Host: `localhost:${inst.port}` }, status: 200 },
    ];
    for (const c of cases) {
      const res = await inst.request({ path: page, headers: { ...c.headers, Connection: "close" } });
      assert.equal(res.status, c.status, c.name);
      if (c.status === 200) {
        assert.match(res.body, /<script type="module"/, c.name);
      } else {
        assert.doesNotMatch(res.body, /<html|<script/i, c.name);
        assert.equal(res.headers["set-cookie"], undefined, c.name);
      }
    }

    // The same through a browser whose name for the host resolves to it.
    const rebinding = await inst.launchBrowser({ args: ["--host-resolver-rules=MAP rebind.test 127.0.0.1"] });
    const tab = await rebinding.newPage();
    const res = await navigate(tab, `http://rebind.test:${inst.port}${page}`);
    assert.equal(res.status(), 403);
    assert.doesNotMatch(await res.text(), APP_PAGE);
    await rebinding.close();
  });

  test("a bridge from a foreign Origin is refused, even with the cookie", async () => {
    const upgrade = (extra) => ({
      path: "/bridge?window=main",
      headers: {
        Host: host,
        Cookie: cookie,
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...extra,
      },
    });
    const cases = [
      { name: "foreign site", origin: "http://evil.example", status: 403 },
      { name: "same host, other port", origin: `http://127.0.0.1:${inst.port + 1}`, status: 403 },
      { name: "https", origin: `https://${host}`, status: 403 },
      { name: "opaque", origin: "null", status: 403 },
      { name: "no Origin", origin: undefined, status: 403 },
      { name: "own origin", origin: inst.origin, status: 101 },
      { name: "own origin by name", origin: `http://localhost:${inst.port}`, host: `localhost:${inst.port}`, status: 101 },
    ];
    for (const c of cases) {
      const req = upgrade(c.origin === undefined ? {} : { Origin: c.origin });
      if (c.host) req.headers.Host = c.host;
      const res = await inst.request(req);
      assert.equal(res.status, c.status, c.name);
    }
    // The own origin without the cookie is refused too.
    const noCookie = upgrade({ Origin: inst.origin });
    delete noCookie.headers.Cookie;
    assert.equal((await inst.request(noCookie)).status, 403);

    // A page of another local site: the browser sends the cookie along
    // (cookies ignore ports), so only the Origin check stands in the way.
    const context = await browser.newContext();
    const own = await context.newPage();
    assert.equal((await own.goto(`${inst.url}&window=main`)).status(), 200);
    const otherPort = inst.port === 8123 ? 8124 : 8123;
    const foreign = await context.newPage();
    await foreign.route(`http://127.0.0.1:${otherPort}/**`, (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>other site</title>" }),
    );
    await foreign.goto(`http://127.0.0.1:${otherPort}/`);
    assert.equal(await bridgeOpens(foreign, `ws://${host}/bridge?window=main`), false);
    // The control: the same attempt from the app's own page opens.
    assert.equal(await bridgeOpens(own, `ws://${host}/bridge?window=main`), true);
    await context.close();
  });
});
