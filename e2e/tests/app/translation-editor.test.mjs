// The translation editor on a real instance: a saved text shows on the page
// at once, and an exported workbook opens in openpyxl, changed there, and
// comes back in through the import.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { createNetwork, saveScreenshot, startInstance } from "../../lib/instance.mjs";
import { callFromPage, completeSetup, openMainPage, receiveFolder } from "../../lib/app.mjs";

// Reads the workbook, changes one English text and writes a copy; prints
// the header row and the changed row's old text.
const EDIT_WORKBOOK = `
import json, sys
from openpyxl import load_workbook
src, dst, key, text = sys.argv[1:5]
wb = load_workbook(src)
ws = wb.worksheets[0]
rows = list(ws.iter_rows(values_only=True))
head = [str(c) for c in rows[0]]
k, en = head.index("key"), head.index("en")
old = None
for r in ws.iter_rows(min_row=2):
    if r[k].value == key:
        old = r[en].value
        r[en].value = text
wb.save(dst)
print(json.dumps({"head": head, "old": old, "rows": len(rows) - 1}))
`;

// The system's Python, which carries the packaged openpyxl.
const PYTHON = "/usr/bin/python3";

describe("translation editor", () => {
  let net;
  let inst;
  let work;
  let queue;
  let page;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-i18n-"));
    queue = join(work, "dialogs.txt");
    writeFileSync(queue, "");
    net = createNetwork(1);
    inst = await startInstance({ network: net, host: 1, env: { CORVANE_DIALOG_QUEUE: queue } });
    ({ page } = await openMainPage(inst));
    await completeSetup(page, { nickname: "Dogwood", folder: receiveFolder() });
    await page.getByTestId("open-settings").click();
    await page.getByTestId("settings-nav-language").click();
    await page.getByTestId("settings-open-translations").click();
    await page.getByTestId("translation-row").first().waitFor({ timeout: 15_000 });
  });
  after(async () => {
    await inst?.stop();
    net?.down();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const row = (key) => page.locator(`[data-testid="translation-row"][data-key="${key}"]`);

  test("an edited text is marked, saved with its count and shown on the page at once", async () => {
    // The Chinese text keeps the row in view while its English one changes.
    await page.getByTestId("translation-search").fill("翻译管理");
    const title = row("translation.title");
    await title.waitFor();
    assert.equal(await page.getByTestId("translation-save").textContent(), "Save changes");
    await title.locator("textarea").nth(1).fill("Wording desk");
    assert.equal(await title.getAttribute("data-dirty"), "true");
    assert.equal(await page.getByTestId("translation-save").textContent(), "Save changes (1)");
    await page.getByTestId("translation-search").fill("");
    await saveScreenshot(page, "translation-editor-light.png");

    await page.getByTestId("translation-save").click();
    await page.getByTestId("translation-note").filter({ hasText: "Saved 1 entries" }).waitFor();
    await page.getByTestId("translation-editor").locator("h2", { hasText: "Wording desk" }).waitFor();
    assert.equal(await title.getAttribute("data-dirty"), "false");
    const stored = (await callFromPage(page, "i18n_load")).rows.find((r) => r.key === "translation.title");
    assert.equal(stored.en, "Wording desk");
  });

  test("an exported workbook opens in openpyxl, and the changed copy imports back", async () => {
    const exported = join(work, "messages.xlsx");
    const changed = join(work, "changed.xlsx");
    appendFileSync(queue, `${JSON.stringify(exported)}\n`);
    await page.getByTestId("translation-export").click();
    await page.getByTestId("translation-note").filter({ hasText: `Exported to ${exported}` }).waitFor();
    assert.ok(existsSync(exported));

    const py = spawnSync(PYTHON, ["-c", EDIT_WORKBOOK, exported, changed, "translation.empty", "Nothing matches"], { encoding: "utf8" });
    assert.equal(py.status, 0, py.stderr);
    const seen = JSON.parse(py.stdout);
    assert.deepEqual(seen.head.slice(0, 4).sort(), ["en", "key", "module", "zh"]);
    assert.equal(seen.old, "No matching entries");

    appendFileSync(queue, `${JSON.stringify(changed)}\n`);
    await page.getByTestId("translation-import").click();
    await page.getByTestId("translation-note").filter({ hasText: new RegExp(`^Import complete: 0 added, ${seen.rows} updated$`) }).waitFor();
    await page.getByTestId("translation-search").fill("Nothing matches");
    await row("translation.empty").waitFor();
    // The page's own texts follow at once: an empty search now says it anew.
    await page.getByTestId("translation-search").fill("no such text anywhere");
    await page.getByText("Nothing matches", { exact: true }).waitFor();
  });

  test("the page in the dark theme", async () => {
    const dark = await openMainPage(inst, { colorScheme: "dark" });
    try {
      await dark.page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
      await dark.page.getByTestId("open-settings").click();
      await dark.page.getByTestId("settings-nav-language").click();
      await dark.page.getByTestId("settings-open-translations").click();
      await dark.page.getByTestId("translation-row").first().waitFor({ timeout: 15_000 });
      await saveScreenshot(dark.page, "translation-editor-dark.png");
    } finally {
      await dark.context.close();
    }
  });
});
