// The application's first run in a browser: the setup screen with a random
// name, the language switch across a reload, the start through the loading
// screen into the shell, and the colour scheme following the system.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { bodyBackground, callFromPage, completeSetup, deviceCode, isDark, openMainPage, receiveFolder } from "../../lib/app.mjs";

const SETTLE_MS = 400;

describe("first run", () => {
  let inst;
  let page;
  let problems;

  before(async () => {
    inst = await startInstance({ env: { CORVANE_TEST_HOOKS: "1" } });
    ({ page, problems } = await openMainPage(inst));
  });
  after(async () => {
    await inst?.stop();
  });

  test("a fresh profile shows the setup screen with a random name", async () => {
    await page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
    const name = await page.getByTestId("setup-nickname").inputValue();
    // The stored language starts as English: two words and one blank.
    assert.match(name, /^[A-Z][a-z]+ [A-Z][a-z]+$/);
    await page.getByTestId("setup-reroll").click();
    assert.notEqual(await page.getByTestId("setup-nickname").inputValue(), name);
    assert.equal((await page.getByTestId("setup-start").textContent()).trim(), "Continue");
    // A 17th character cannot be typed.
    await page.getByTestId("setup-nickname").fill("");
    await page.getByTestId("setup-nickname").pressSequentially("abcdefghijklmnopq");
    assert.equal(await page.getByTestId("setup-nickname").inputValue(), "abcdefghijklmnop");
    await page.getByTestId("setup-reroll").click();
    assert.match(await page.getByTestId("setup-nickname").inputValue(), /^[A-Z][a-z]+ [A-Z][a-z]+$/);
    assert.deepEqual(problems, []);
  });

  test("the window, created hidden, is shown and focused once the page has loaded", async () => {
    const state = await callFromPage(page, "plugin:test|window_state", { label: "main" });
    assert.equal(state.visible, true);
    assert.equal(state.focused, true);
  });

  test("a stored window size is applied within its bounds; one too small is ignored", async () => {
    const cases = [
      [{ width: 3000, height: 1000 }, { width: 2560, height: 1000 }],
      [{ width: 700, height: 900 }, { width: 2560, height: 1000 }],
    ];
    for (const [stored, expected] of cases) {
      await page.evaluate((v) => localStorage.setItem("corvane.windowSize", JSON.stringify(v)), stored);
      await page.reload();
      await page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
      const state = await callFromPage(page, "plugin:test|window_state", { label: "main" });
      assert.deepEqual(state.innerSize, expected, JSON.stringify(stored));
    }
    await page.evaluate(() => localStorage.removeItem("corvane.windowSize"));
  });

  test("the screens follow the system's colour scheme, in both languages", async () => {
    for (const lang of ["en-US", "zh-CN"]) {
      await page.getByTestId(`lang-${lang}`).click();
      for (const scheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark");
        assert.equal(await bodyBackground(page), scheme === "dark" ? "rgb(28, 28, 30)" : "rgb(255, 255, 255)");
        // Let the colour transitions finish before the picture.
        await page.waitForTimeout(SETTLE_MS);
        await saveScreenshot(page, `setup-${lang}-${scheme}.png`);
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    assert.equal(await isDark(page), false);
  });

  test("the language chosen survives a reload", async () => {
    await page.getByTestId("lang-zh-CN").click();
    assert.equal((await page.getByTestId("setup-start").textContent()).trim(), "继续");
    await page.reload();
    await page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
    assert.equal((await page.getByTestId("setup-start").textContent()).trim(), "继续");
    assert.equal(await page.getByTestId("lang-zh-CN").getAttribute("aria-pressed"), "true");
    // Back to English for the rest.
    await page.getByTestId("lang-en-US").click();
    assert.equal((await page.getByTestId("setup-start").textContent()).trim(), "Continue");
  });

  test("Continue shows the loading screen, then the shell with name, address and device code", async () => {
    const sawLoading = await completeSetup(page, { nickname: "  Kelvo Desk  ", folder: receiveFolder() });
    assert.equal(sawLoading, true);
    assert.equal(await page.getByTestId("own-name").textContent(), "Kelvo Desk");
    const config = await callFromPage(page, "get_config");
    assert.equal(config.nickname, "Kelvo Desk");
    assert.equal(await page.getByTestId("own-code").textContent(), `Device code ${deviceCode(config.selfId)}`);
    const address = inst.network.address(1);
    assert.match(await page.getByTestId("own-address").textContent(), new RegExp(`^Online · ${address.replaceAll(".", "\\.")}:\\d+$`));
    assert.deepEqual(problems, []);
  });

  test("a reload starts again by itself with the stored name", async () => {
    await page.reload();
    await page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
    assert.equal(await page.getByTestId("own-name").textContent(), "Kelvo Desk");
    assert.deepEqual(problems, []);
  });
});
