// The page served with its token talks to the core over the bridge, under the
// page's security policy: the probe's configuration holds no nickname, so the
// setup screen shows; its events arrive and peer text stays text.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { saveScreenshot, startInstance } from "../lib/instance.mjs";
import { emitFromPage, probeBinary } from "../lib/probe.mjs";

describe("page over the bridge", () => {
  let inst;
  let page;
  // Console errors and page errors; a blocked script or socket shows here.
  const problems = [];

  before(async () => {
    inst = await startInstance({ bin: probeBinary });
    const browser = await inst.launchBrowser();
    const context = await browser.newContext({ viewport: { width: 900, height: 700 } });
    page = await context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(`${m.text()} (${m.location().url})`);
    });
    page.on("pageerror", (e) => problems.push(String(e)));
  });
  after(async () => {
    await inst?.stop();
  });

  test("loads with its token, shows the setup screen and drops the token from the address", async () => {
    const res = await page.goto(`${inst.url}&window=main`);
    assert.equal(res.status(), 200);
    assert.match(res.headers()["content-security-policy"], /script-src 'self';/);
    await page.getByTestId("setup-screen").waitFor({ timeout: 10_000 });
    // The probe has no nickname: a random one is offered.
    assert.notEqual((await page.getByTestId("setup-nickname").inputValue()).trim(), "");

    const shown = new URL(page.url());
    assert.equal(shown.searchParams.get("token"), null);
    assert.equal(shown.searchParams.get("window"), "main");
    assert.ok(!(await page.evaluate(() => location.href)).includes(inst.token));
    assert.deepEqual(problems, []);
  });

  test("shows a notice event as text, never as markup", async () => {
    const text = `你好 <img src=x onerror="window.__hit=1">`;
    await emitFromPage(page, [{ event: "notice", payload: text }]);
    await page.getByTestId("toast").waitFor({ timeout: 10_000 });
    assert.equal(await page.getByTestId("toast").textContent(), text);
    // Peer text stays text: no element was made from it.
    assert.equal(await page.locator('[data-testid="toast"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    await saveScreenshot(page, "page.png", { fullPage: true });
    assert.deepEqual(problems, []);
  });

  test("reloads on the cookie alone", async () => {
    const res = await page.reload();
    assert.equal(res.status(), 200);
    await page.getByTestId("setup-screen").waitFor({ timeout: 10_000 });
    assert.deepEqual(problems, []);
  });

  test("the instance ends cleanly", async () => {
    const end = await inst.stop();
    assert.equal(end.signal, null, end.stderr);
    assert.equal(end.code, 0, end.stderr);
    assert.doesNotMatch(end.stderr, /AddressSanitizer|LeakSanitizer|runtime error/);
  });
});
