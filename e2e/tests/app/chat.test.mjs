// Two instances on one network: a text typed on A shows in B's conversation
// with A, and peer markup reaches B's page only as harmless content.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "../../lib/instance.mjs";
import { callFromPage, deviceRig } from "../../lib/app.mjs";

const DISCOVERY_MS = 20_000;
const ARRIVAL_MS = 15_000;

describe("chat between two devices", () => {
  const rig = deviceRig();
  let A;
  let B;

  before(async () => {
    [A, B] = await rig.start(["Alder", "Birch"], { discoveryMs: DISCOVERY_MS });
  });
  after(() => rig.stop());

  const rows = (side) => side.page.getByTestId("message-row");

  test("a text typed on A shows on B, markup in it as text", async () => {
    const text = "hello <b>Birch</b> https://example.invalid/x";
    await A.page.getByTestId(`device-row-${B.id}`).click();
    await A.page.getByTestId("chat-panel").waitFor();
    await A.page.getByTestId("composer-input").fill(text);
    await A.page.getByTestId("composer-input").press("Enter");
    await rows(A).filter({ hasText: "hello" }).waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await A.page.getByTestId("composer-input").inputValue(), "");

    await B.page.getByTestId(`device-row-${A.id}`).click();
    const row = rows(B).filter({ hasText: "hello" });
    await row.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await row.getAttribute("data-direction"), "in");
    assert.ok((await row.textContent()).includes(text));
    assert.equal(await row.locator("b").count(), 0);
    assert.equal(await row.locator("a").getAttribute("href"), "https://example.invalid/x");
    await saveScreenshot(B.page, "chat-text-en-US-light.png");
  });

  test("a hostile rich text from A is shown without scripts, handlers or remote pictures", async () => {
    const hostile =
      '<div data-corvane-rich="1"><p onclick="window.__pwned=1">rich <b>bold</b></p>' +
      '<img src="x" onerror="window.__pwned=1"><img src="https://example.invalid/t.png">' +
      '<a href="javascript:window.__pwned=1">link</a><script>window.__pwned=1</script></div>';
    await B.page.evaluate(() => {
      window.__liveViolations = 0;
      document.addEventListener("securitypolicyviolation", (e) => {
        if (e.target?.ownerDocument === document) window.__liveViolations += 1;
      });
    });
    await callFromPage(A.page, "send_text", { peerId: B.id, text: hostile, rich: true });
    const row = rows(B).filter({ hasText: "rich" });
    await row.waitFor({ timeout: ARRIVAL_MS });
    assert.equal(await row.locator("b").count(), 1);
    assert.equal(await row.locator("script, [onclick], [onerror], img[src], a[href]").count(), 0);
    await row.locator("a").click();
    // A click on the rich card opens its note preview, as harmless as the card.
    await row.locator("p").click();
    const preview = B.page.getByTestId("note-preview");
    await preview.waitFor();
    assert.equal(await preview.locator("script, [onclick], [onerror], img[src], a[href]").count(), 0);
    await B.page.keyboard.press("Escape");
    await preview.waitFor({ state: "detached" });
    assert.equal(await B.page.evaluate(() => window.__pwned), undefined);
    // The browser reports the handlers it refuses while the sanitiser parses
    // the text in its inert document; nothing of the page's own is refused.
    assert.equal(await B.page.evaluate(() => window.__liveViolations), 0);
    assert.deepEqual(
      B.problems.filter((p) => !p.startsWith("Executing inline event handler violates")),
      [],
    );
  });

  test("while B reads older messages, new ones from A show the hint, and it leads to them", async () => {
    for (let i = 0; i < 25; i++) await callFromPage(A.page, "send_text", { peerId: B.id, text: `line ${i}\n.\n.\n.`, rich: false });
    await rows(B).filter({ hasText: "line 24" }).waitFor({ timeout: ARRIVAL_MS });
    const stream = B.page.getByTestId("chat-stream");
    await stream.evaluate((el) => (el.scrollTop = 0));
    // Wait out any page of older messages that the top asked for.
    await B.page.waitForTimeout(300);
    await stream.evaluate((el) => (el.scrollTop = el.scrollHeight / 3));
    await B.page.waitForTimeout(200);
    for (const text of ["late one", "late two", "late three"]) await callFromPage(A.page, "send_text", { peerId: B.id, text, rich: false });
    const pill = B.page.getByTestId("new-messages");
    await pill.waitFor({ timeout: ARRIVAL_MS });
    await rows(B).filter({ hasText: "late three" }).waitFor({ state: "attached" });
    await pill.click();
    await pill.waitFor({ state: "detached" });
    await B.page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="chat-stream"]');
      return el && el.scrollHeight - el.scrollTop - el.clientHeight < 80;
    });
  });
});
