// The settings page of a running instance: its sections in both languages
// and themes, the switches against the core and the shell, the name and
// folder fields, the device code, closing; then the data section against
// the core's backup commands: export with its progress events, the import
// preview (plain and AES-encrypted archives), import and restore with the
// page's own preferences carried through the archive.

import assert from "node:assert/strict";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, callResult, completeSetup, deviceCode, openMainPage, receiveFolder, recordEvents } from "../../lib/app.mjs";
import { waitFor } from "../../lib/files.mjs";
import { startXvfb } from "../../lib/xvfb.mjs";
import { readZip, writeZip } from "../../lib/zip.mjs";

const SETTLE_MS = 400;

const TITLES = {
  general: { "en-US": "General", "zh-CN": "通用" },
  shortcuts: { "en-US": "Shortcuts", "zh-CN": "快捷键" },
  data: { "en-US": "Data", "zh-CN": "数据" },
  language: { "en-US": "Language", "zh-CN": "语言" },
  about: { "en-US": "About", "zh-CN": "关于" },
};

describe("the settings page", () => {
  let inst;
  let x;
  let page;
  let problems;
  let work;
  let queue;
  let configHome;
  let selfId;
  // Every bridge command the page itself sends.
  const sentByPage = [];

  const settings = () => page.getByTestId("settings-page");
  const answerDialog = (value) => appendFileSync(queue, `${JSON.stringify(value)}\n`);

  async function openSettings(section) {
    if (!(await settings().isVisible())) await page.getByTestId("open-settings").click();
    await settings().waitFor();
    if (section) await page.getByTestId(`settings-nav-${section}`).click();
  }

  async function setLanguage(lang) {
    await page.evaluate((l) => localStorage.setItem("corvane.lang", l), lang);
    await page.reload();
    await page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
  }

  async function picture(name) {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, scheme === "dark");
      // Let the colour transitions finish before the picture.
      await page.waitForTimeout(SETTLE_MS);
      await saveScreenshot(page, `${name}-${scheme}.png`);
    }
    await page.emulateMedia({ colorScheme: "light" });
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-settings-"));
    queue = join(work, "dialogs.txt");
    writeFileSync(queue, "");
    // The autostart entry and the file-manager entries go into folders of
    // the test, not the user's.
    configHome = join(work, "config");
    for (const d of ["config", "home", "share"]) mkdirSync(join(work, d));
    // An X server of its own, so that the screenshot shortcut can be grabbed.
    x = await startXvfb();
    inst = await startInstance({
      env: {
        CORVANE_DIALOG_QUEUE: queue,
        XDG_CONFIG_HOME: configHome,
        XDG_DATA_HOME: join(work, "share"),
        HOME: join(work, "home"),
        DISPLAY: x.display,
      },
    });
    ({ page, problems } = await openMainPage(inst));
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    page.on("websocket", (ws) =>
      ws.on("framesent", (f) => {
        try {
          const frame = JSON.parse(f.payload);
          if (frame.type === "call") sentByPage.push(frame.cmd);
        } catch {
          // Not a frame of the bridge.
        }
      }),
    );
    await completeSetup(page, { nickname: "Kelvo Desk", folder: receiveFolder() });
    selfId = (await callFromPage(page, "get_config")).selfId;
  });
  after(async () => {
    await inst?.stop();
    x?.child.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("every section, in both languages and both themes", async () => {
    for (const lang of ["en-US", "zh-CN"]) {
      await setLanguage(lang);
      await openSettings();
      assert.equal(await settings().getAttribute("role"), "dialog");
      for (const [section, title] of Object.entries(TITLES)) {
        await page.getByTestId(`settings-nav-${section}`).click();
        assert.equal(await page.getByTestId("settings-title").textContent(), title[lang]);
        assert.equal(await page.getByTestId(`settings-nav-${section}`).getAttribute("aria-current"), "page");
        await picture(`settings-${section}-${lang}`);
      }
      // The chosen section stays when the page opens again.
      await page.keyboard.press("Escape");
      await settings().waitFor({ state: "detached" });
      await openSettings();
      assert.equal(await page.getByTestId("settings-title").textContent(), TITLES.about[lang]);
      await page.getByTestId("settings-nav-general").click();
    }
    await setLanguage("en-US");
    assert.deepEqual(problems, []);
  });

  test("the general section shows this device and its folder", async () => {
    await openSettings("general");
    assert.equal(await page.getByTestId("settings-device-code").textContent(), deviceCode(selfId));
    const config = await callFromPage(page, "get_config");
    assert.equal(await page.getByTestId("settings-path").inputValue(), config.downloadDir);
    assert.equal(await page.getByTestId("settings-nickname").inputValue(), "Kelvo Desk");
    await page.getByTestId("settings-copy-code").click();
    await waitFor("copied", async () => (await page.getByTestId("settings-copy-code").textContent()) === "Copied", 5_000);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), deviceCode(selfId));
  });

  test("switches reach the core and the shell, or come back with the core's text", async () => {
    const entryFile = join(configHome, "autostart", "com.merivosca.corvane.desktop");
    // Commands that other parts of the core bring may be missing: the page
    // then shows their failure, as the core words it.
    const capture = await callResult(page, "set_screenshot_enabled", { enabled: true });
    const cases = [
      { id: "switch-sound", state: () => page.evaluate(() => localStorage.getItem("corvane.sound")), on: "on", off: "off" },
      { id: "switch-access-alert", state: () => page.evaluate(() => localStorage.getItem("corvane.accessAlert")), on: "on", off: "off" },
      { id: "switch-context-menu", state: async () => (await callFromPage(page, "get_config")).contextMenuEnabled, on: true, off: false },
      { id: "switch-autostart", state: () => existsSync(entryFile), on: true, off: false },
      { id: "switch-hotkey", section: "shortcuts", refused: capture.ok ? null : capture.error },
    ];
    for (const c of cases) {
      await openSettings(c.section ?? "general");
      const sw = page.getByTestId(c.id);
      const before = await sw.getAttribute("aria-checked");
      for (const turn of [before === "true" ? "off" : "on", before === "true" ? "on" : "off"]) {
        await sw.click();
        if (c.refused) {
          await waitFor(`${c.id} refused`, async () => (await page.getByTestId("settings-error").textContent()) === c.refused, 5_000);
          assert.equal(await sw.getAttribute("aria-checked"), before, c.id);
          break;
        }
        await waitFor(`${c.id} ${turn}`, async () => (await sw.getAttribute("aria-checked")) === String(turn === "on"), 5_000);
        if (c.state) await waitFor(`${c.id} stored ${turn}`, async () => (await c.state()) === c[turn], 5_000);
      }
      await page.keyboard.press("Escape");
      await settings().waitFor({ state: "detached" });
    }
    // The page reads the switches again when it opens.
    await page.evaluate(() => localStorage.setItem("corvane.sound", "off"));
    await openSettings("general");
    assert.equal(await page.getByTestId("switch-sound").getAttribute("aria-checked"), "false");
  });

  test("the name field refuses 17 characters and empty names; a good one is saved", async () => {
    await openSettings("general");
    const field = page.getByTestId("settings-nickname");
    const cases = [
      // Pasted past the field's limit by a way other than typing.
      { value: "abcdefghijklmnopq", error: "Display name can be at most 16 characters.", saved: "Kelvo Desk" },
      { value: "   ", error: "Display name can't be empty.", saved: "Kelvo Desk" },
      { value: "  Kelvo Two ", error: null, saved: "Kelvo Two" },
    ];
    for (const c of cases) {
      await field.focus();
      await field.evaluate((el, v) => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        set.call(el, v);
        el.dispatchEvent(new Event("input", { bubbles: true }));
      }, c.value);
      await field.blur();
      if (c.error) await waitFor(c.error, async () => (await page.getByTestId("settings-error").textContent()) === c.error, 5_000);
      else await page.getByTestId("settings-error").waitFor({ state: "detached" });
      await waitFor(`saved ${c.saved}`, async () => (await callFromPage(page, "get_config")).nickname === c.saved, 5_000);
    }
    await page.keyboard.press("Escape");
    await waitFor("own name", async () => (await page.getByTestId("own-name").textContent()) === "Kelvo Two", 5_000);
  });

  test("a chosen folder is saved at once; a dismissed dialog changes nothing", async () => {
    const folder = receiveFolder();
    await openSettings("general");
    const before = await page.getByTestId("settings-path").inputValue();
    await page.getByTestId("settings-choose-folder").click();
    await page.waitForTimeout(SETTLE_MS);
    assert.equal(await page.getByTestId("settings-path").inputValue(), before);
    answerDialog(folder);
    await page.getByTestId("settings-choose-folder").click();
    await waitFor("folder saved", async () => (await callFromPage(page, "get_config")).downloadDir === folder, 5_000);
    assert.equal(await page.getByTestId("settings-path").inputValue(), folder);
  });

  test("Escape, the backdrop and the close button close the page; not while a hotkey is recorded", async () => {
    const closers = [
      ["Escape", () => page.keyboard.press("Escape")],
      ["the close button", () => page.getByTestId("settings-close").click()],
      ["the backdrop", () => page.mouse.click(6, 6)],
    ];
    for (const [name, close] of closers) {
      await openSettings();
      // The page takes outside clicks only once it has settled in.
      await page
        .waitForFunction(() => document.querySelector('[data-testid="settings-page"]')?.contains(document.activeElement), null, { timeout: 5_000 })
        .catch(async (e) => {
          await saveScreenshot(page, `settings-close-${name}-failed.png`);
          const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200));
          assert.fail(`${name}: ${e.message} active=${active}`);
        });
      await page.waitForTimeout(SETTLE_MS);
      await close();
      await settings().waitFor({ state: "detached", timeout: 5_000 }).catch(() => assert.fail(`${name} left the page open`));
    }
    const config = await callFromPage(page, "get_config");
    await openSettings("shortcuts");
    if (config.screenshotEnabled === false) await page.getByTestId("switch-hotkey").click();
    await page.getByTestId("hotkey-field").focus();
    await waitFor("recording", async () => (await page.getByTestId("hotkey-hint").textContent()) === "Press a shortcut, Esc to cancel", 5_000);
    await page.keyboard.press("Escape");
    await waitFor("recording ended", async () => (await page.getByTestId("hotkey-hint").textContent()) !== "Press a shortcut, Esc to cancel", 5_000);
    assert.equal(await settings().isVisible(), true);
    await page.keyboard.press("Escape");
    await settings().waitFor({ state: "detached" });
  });

  test("a declined reset keeps everything", async () => {
    await openSettings("general");
    answerDialog(false);
    await page.getByTestId("settings-reset").click();
    await page.waitForTimeout(SETTLE_MS);
    assert.equal(await settings().isVisible(), true);
    assert.equal((await callFromPage(page, "get_config")).nickname, "Kelvo Two");
    await page.keyboard.press("Escape");
  });

  test("the language section switches the language and opens the translation manager", async () => {
    await openSettings("language");
    assert.equal(await page.getByTestId("settings-lang-en-US").isDisabled(), true);
    await page.getByTestId("settings-lang-zh-CN").click();
    assert.equal(await page.getByTestId("settings-title").textContent(), "语言");
    assert.equal(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem("corvane.lang")].join()), "zh-CN,zh-CN");
    await page.getByTestId("settings-lang-en-US").click();
    assert.equal(await page.getByTestId("settings-title").textContent(), "Language");
    await page.getByTestId("settings-open-translations").click();
    await settings().waitFor({ state: "detached" });
    await page.locator(".app-shell.chat-open").waitFor();
  });

  test("the about section shows the version and the update check's answer", async () => {
    await openSettings("about");
    assert.equal(await page.getByTestId("settings-version").textContent(), "0.1.169");
    const check = await callResult(page, "check_update");
    // The check made on opening: a failure shows why, never "up to date".
    if (!check.ok) await waitFor("opening check", async () => (await page.getByTestId("settings-update-status").textContent()) === check.error, 10_000);
    await page.getByTestId("settings-check-update").click();
    const expected = check.ok ? (check.value ? null : "You're up to date") : check.error;
    if (expected) await waitFor("update status", async () => (await page.getByTestId("settings-update-status").textContent()) === expected, 10_000);
    await page.keyboard.press("Escape");
  });

  describe("the data section", () => {
    // The backup commands come with the core's backup service.
    let missing = false;
    let archive;

    before(async () => {
      const probe = await callResult(page, "data_usage");
      if (!probe.ok) missing = `the core has no backup commands (${probe.error})`;
      archive = join(work, "export.corvane.zip");
    });

    const notice = () => page.getByTestId("data-notice");
    const preview = () => page.getByTestId("import-preview");

    test("export writes the archive with progress and the page's preferences", async (t) => {
      if (missing) return t.skip(missing);
      await page.evaluate(() => {
        localStorage.setItem("corvane.sidebarWidth", "333");
        localStorage.removeItem("corvane.composerHeight");
      });
      await openSettings("data");
      await recordEvents(page, ["backup://progress"]);
      const cancelCalls = sentByPage.filter((c) => c === "export_data").length;
      await page.getByTestId("data-export").click();
      await page.waitForTimeout(SETTLE_MS);
      assert.equal(sentByPage.filter((c) => c === "export_data").length, cancelCalls, "a dismissed save dialog calls nothing");
      answerDialog(archive);
      await page.getByTestId("data-export").click();
      await waitFor("export notice", async () => (await notice().textContent().catch(() => "")) === `Exported to ${archive}`, 60_000);
      assert.ok(existsSync(archive));
      const events = await page.evaluate(() => window.__events);
      const last = events.at(-1)?.payload;
      assert.ok(last && last.total > 0 && last.transferred === last.total, JSON.stringify(events));
      const p = await callFromPage(page, "preview_import", { path: archive });
      assert.ok(p.localStorageKeys >= 1, JSON.stringify(p));
      await picture("settings-data-exported-en-US");
    });

    test("the preview of a plain archive, then a replace import puts the archive's preferences back", async (t) => {
      if (missing) return t.skip(missing);
      const summaries = { "en-US": /^From "Kelvo (Desk|Two)" · \d{4}-\d\d-\d\d \d\d:\d\d$/, "zh-CN": /^来自「Kelvo (Desk|Two)」· \d{4}-\d\d-\d\d \d\d:\d\d$/ };
      for (const lang of ["zh-CN", "en-US"]) {
        await setLanguage(lang);
        await openSettings("data");
        answerDialog(archive);
        await page.getByTestId("data-import").click();
        await preview().waitFor();
        assert.match(await page.getByTestId("import-summary").textContent(), summaries[lang]);
        await picture(`settings-import-preview-${lang}`);
        if (lang === "zh-CN") await page.getByTestId("import-cancel").click();
      }
      assert.match(await page.getByTestId("import-stats").textContent(), /^\d+ messages · \d+ files$/);
      assert.equal(await page.getByTestId("import-password").count(), 0);
      assert.equal(await page.getByTestId("import-mode-replace").getAttribute("aria-checked"), "true");
      await page.evaluate(() => {
        localStorage.setItem("corvane.sidebarWidth", "250");
        localStorage.setItem("corvane.composerHeight", "200");
      });
      await page.getByTestId("import-start").click();
      await preview().waitFor({ state: "detached", timeout: 60_000 });
      assert.equal(await page.getByTestId("data-restart-note").locator("span").textContent(), "Import finished, restart to apply");
      const prefs = await page.evaluate(() => [localStorage.getItem("corvane.sidebarWidth"), localStorage.getItem("corvane.composerHeight")]);
      assert.deepEqual(prefs, ["333", null]);
      // The safety backup written before the import is listed.
      await waitFor("safety backup listed", () => page.getByTestId("backup-row").count(), 10_000);
    });

    test("an AES-encrypted archive asks for its password before the core does", async (t) => {
      if (missing) return t.skip(missing);
      const entries = readZip(archive, join(work, "unpacked"));
      const locked = join(work, "locked.corvane.zip");
      writeZip(
        locked,
        entries.map((e) => (e.name === "manifest.json" ? e : { ...e, password: "sesame" })),
      );
      await openSettings("data");
      answerDialog(locked);
      await page.getByTestId("data-import").click();
      await preview().waitFor();
      assert.match(await page.getByTestId("import-size").textContent(), / · Encrypted$/);
      await page.getByTestId("import-password").waitFor();
      const before = sentByPage.filter((c) => c === "import_data").length;
      await page.getByTestId("import-start").click();
      assert.equal(await page.getByTestId("import-error").textContent(), "Enter the password");
      assert.equal(sentByPage.filter((c) => c === "import_data").length, before);
      await picture("settings-import-password-en-US");
      const attempts = [
        { password: "wrong", error: "Wrong password or damaged backup" },
        { password: "sesame", error: null },
      ];
      for (const a of attempts) {
        await page.getByTestId("import-password").fill(a.password);
        await page.getByTestId("import-mode-merge").click();
        await page.getByTestId("import-start").click();
        if (a.error) await waitFor(a.error, async () => (await page.getByTestId("import-error").textContent().catch(() => "")) === a.error, 60_000);
        else await preview().waitFor({ state: "detached", timeout: 60_000 });
      }
      assert.equal(await page.getByTestId("data-restart-note").locator("span").textContent(), "Import finished, restart to apply");
    });

    test("a damaged archive gives the core's text and opens no preview", async (t) => {
      if (missing) return t.skip(missing);
      const bad = join(work, "bad.corvane.zip");
      writeFileSync(bad, "not a zip at all");
      await openSettings("data");
      answerDialog(bad);
      await page.getByTestId("data-import").click();
      await waitFor("damaged", async () => (await page.getByTestId("data-error").textContent().catch(() => "")) === "The backup file is damaged or unsupported", 10_000);
      assert.equal(await preview().count(), 0);
    });

    test("restoring a local backup asks first and puts its preferences back", async (t) => {
      if (missing) return t.skip(missing);
      await openSettings("data");
      await page.getByTestId("backup-row").first().waitFor({ timeout: 10_000 });
      answerDialog(false);
      await page.getByTestId("backup-restore").first().click();
      await page.waitForTimeout(SETTLE_MS);
      assert.equal(await page.getByTestId("data-restart-note").count(), 0);
      await page.evaluate(() => localStorage.setItem("corvane.deviceOrder", "[]"));
      answerDialog(true);
      await page.getByTestId("backup-restore").first().click();
      await waitFor("restored", async () => (await page.getByTestId("data-restart-note").locator("span").textContent().catch(() => "")) === "Restored, restart to apply", 60_000);
      // The backup holds the preferences of its moment, replacing the later key.
      assert.equal(await page.evaluate(() => localStorage.getItem("corvane.deviceOrder")), null);
      await page.keyboard.press("Escape");
      assert.deepEqual(problems, []);
    });
  });
});
