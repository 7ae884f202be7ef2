// A Wayland session with no X server and no screenshot portal on its bus:
// the capture says there is no X display, and the hotkey commands say the
// shortcut is unavailable rather than that the service is not ready yet.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { callFromPage, callResult, deviceRig } from "../lib/app.mjs";
import { waitFor } from "../lib/files.mjs";

describe("screenshots without X", () => {
  const rig = deviceRig();
  let ann;

  before(async () => {
    const env = { DISPLAY: "", WAYLAND_DISPLAY: "wayland-none", DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" };
    [ann] = await rig.start(["Ann"], { env: [env] });
    await callFromPage(ann.page, "i18n_set_lang", { lang: "en" });
  });
  after(() => rig.stop());

  test("the capture and the hotkey commands each say why not", async () => {
    const shot = await callResult(ann.page, "start_screenshot");
    assert.equal(shot.ok, false);
    assert.match(shot.error, /no X display/);
    const unavailable = { ok: false, error: "Shortcut is taken or unavailable" };
    for (const [cmd, args] of [
      ["set_screenshot_enabled", { enabled: true }],
      ["set_screenshot_hotkey", { hotkey: "F4" }],
    ])
      assert.deepEqual(await callResult(ann.page, cmd, args), unavailable, cmd);
    assert.deepEqual(await callResult(ann.page, "set_screenshot_enabled", { enabled: false }), { ok: true, value: null });
  });

  test("the settings page puts the switch back and shows why", async () => {
    const page = ann.page;
    await page.reload();
    await page.getByTestId("open-settings").click();
    await page.getByTestId("settings-page").waitFor();
    await page.getByTestId("settings-nav-shortcuts").click();
    const sw = page.getByTestId("switch-hotkey");
    assert.equal(await sw.getAttribute("aria-checked"), "false", "turned off above");
    await sw.click();
    await waitFor("the refusal", async () => (await page.getByTestId("settings-error").textContent()) === "Shortcut is taken or unavailable", 5_000);
    assert.equal(await sw.getAttribute("aria-checked"), "false");
  });
});
