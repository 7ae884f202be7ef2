// Two instances on one network: each sees the other in its sidebar, and they
// pair to full trust through the dialogs (a code shown on A, typed on B).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig } from "../../lib/app.mjs";

const DISCOVERY_MS = 20_000;

const SETTLE_MS = 400;

describe("two devices", () => {
  const rig = deviceRig();
  let A;
  let B;

  before(async () => {
    // B's name is markup: it must show as text everywhere.
    [A, B] = await rig.start(["Alder", "<i>Birch</i>"], { discoveryMs: DISCOVERY_MS });
  });
  after(() => rig.stop());

  const row = (side, other) => side.page.getByTestId(`device-row-${other.id}`);

  async function screenshotBoth(side, name) {
    for (const scheme of ["light", "dark"]) {
      await side.page.emulateMedia({ colorScheme: scheme });
      await side.page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, scheme === "dark");
      // Let the colour transitions finish before the picture.
      await side.page.waitForTimeout(SETTLE_MS);
      await saveScreenshot(side.page, `${name}-${scheme}.png`);
    }
    await side.page.emulateMedia({ colorScheme: "light" });
  }

  async function setLanguage(side, lang) {
    await side.page.evaluate((l) => localStorage.setItem("corvane.lang", l), lang);
    await side.page.reload();
    await side.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
  }

  async function startPairing() {
    await row(A, B).getByTestId(`device-more-${B.id}`).click();
    await A.page.getByTestId("menu-trust-absolute").click();
    await A.page.getByTestId("pairing-code").waitFor({ timeout: 10_000 });
    const code = (await A.page.getByTestId("pairing-code").textContent()).trim();
    assert.match(code, /^\d{4}$/);
    await B.page.getByTestId("trust-request-dialog").waitFor({ timeout: 10_000 });
    return code;
  }

  test("each sees the other among the unknown devices, with its name and address", async () => {
    for (const [side, other] of [[A, B], [B, A]]) {
      await row(side, other).waitFor({ timeout: DISCOVERY_MS });
      const text = await row(side, other).textContent();
      assert.ok(text.includes(other.name), text);
      assert.ok(text.includes(other.inst.network.address(other.inst.host)), text);
      assert.equal(await row(side, other).locator("i").count(), 0);
    }
    for (const lang of ["en-US", "zh-CN"]) {
      await setLanguage(A, lang);
      await row(A, B).waitFor({ timeout: DISCOVERY_MS });
      await screenshotBoth(A, `shell-devices-${lang}`);
    }
    await setLanguage(A, "en-US");
    assert.deepEqual(A.problems, []);
    assert.deepEqual(B.problems, []);
  });

  test("cancelling on A closes B's request dialog", async () => {
    await row(A, B).waitFor({ timeout: DISCOVERY_MS });
    for (const lang of ["en-US", "zh-CN"]) {
      await setLanguage(A, lang);
      await setLanguage(B, lang);
      await row(A, B).waitFor({ timeout: DISCOVERY_MS });
      await startPairing();
      await screenshotBoth(A, `pairing-code-${lang}`);
      await screenshotBoth(B, `pairing-request-${lang}`);
      await A.page.getByTestId("pairing-cancel").click();
      await A.page.getByTestId("pairing-dialog").waitFor({ state: "detached", timeout: 5_000 });
      await B.page.getByTestId("trust-request-dialog").waitFor({ state: "detached", timeout: 10_000 });
    }
    await setLanguage(A, "en-US");
    await setLanguage(B, "en-US");
  });

  test("a wrong code keeps B's dialog open with its error; the right one gives full trust on both", async () => {
    await row(A, B).waitFor({ timeout: DISCOVERY_MS });
    const code = await startPairing();
    const wrong = code === "0000" ? "1111" : "0000";
    const input = B.page.getByTestId("trust-code-input");
    await input.fill("12a3b45");
    assert.equal(await input.inputValue(), "1234");
    await input.fill(wrong);
    await B.page.getByTestId("trust-confirm").click();
    await B.page.getByTestId("trust-error").waitFor({ timeout: 10_000 });
    assert.equal(await B.page.getByTestId("trust-error").textContent(), "Verification code does not match, try again");
    assert.equal(await B.page.getByTestId("trust-request-dialog").isVisible(), true);

    await input.fill(code);
    await B.page.getByTestId("trust-confirm").click();
    await B.page.getByTestId("trust-request-dialog").waitFor({ state: "detached", timeout: 10_000 });
    await A.page.getByTestId("pairing-result").waitFor({ timeout: 10_000 });
    assert.equal(await A.page.getByTestId("pairing-result").textContent(), "Pairing successful");
    await A.page.getByTestId("pairing-close").click();

    for (const [side, other] of [[A, B], [B, A]]) {
      await side.page.getByTestId("group-trusted").click();
      const mark = side.page.getByTestId(`trust-mark-${other.id}`);
      await mark.waitFor({ timeout: 10_000 });
      assert.match(await mark.getAttribute("class"), /level-2/);
      const trusted = await callFromPage(side.page, "get_trusted_peers");
      assert.deepEqual(trusted.map((p) => [p.id, p.level]), [[other.id, 2]]);
      // "Full trust" is offered no more.
      await row(side, other).getByTestId(`device-more-${other.id}`).click();
      assert.equal(await side.page.getByTestId("menu-trust-absolute").getAttribute("data-disabled"), "");
      await side.page.keyboard.press("Escape");
    }
    assert.deepEqual(A.problems, []);
    assert.deepEqual(B.problems, []);
  });

  test("removing trust on A tells B, which drops A from its trusted devices", async () => {
    await row(A, B).getByTestId(`device-more-${B.id}`).click();
    await A.page.getByTestId("menu-trust-none").click();
    await A.page.getByText("Trust removed").waitFor({ timeout: 10_000 });
    await B.page.getByText(`${A.name} revoked trust`).waitFor({ timeout: 10_000 });
    assert.deepEqual(await callFromPage(B.page, "get_trusted_peers"), []);
    // B shows A among the unknown devices again, without a trust mark.
    await B.page.getByTestId("group-stranger").click();
    await row(B, A).waitFor({ timeout: 10_000 });
    assert.equal(await B.page.getByTestId(`trust-mark-${A.id}`).count(), 0);
    assert.deepEqual(A.problems, []);
    assert.deepEqual(B.problems, []);
  });
});
