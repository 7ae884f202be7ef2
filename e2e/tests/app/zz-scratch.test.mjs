import { after, before, describe, test } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { callFromPage, deviceRig } from "../../lib/app.mjs";
import { sparseFile, waitFor } from "../../lib/files.mjs";
const MiB = 1024 * 1024;
describe("scratch", () => {
  const rig = deviceRig();
  let A, B, work;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "nu-scratch-"));
    [A, B] = await rig.start(["Alder", "Birch"], { openChats: true });
    rig.net.limitRate(1, "48mbit");
  });
  after(async () => { await rig.stop(); rmSync(work, { recursive: true, force: true }); });
  const card = (side, name) => side.page.getByTestId("transfer-card").filter({ hasText: name });
  const info = (side, name) => card(side, name).evaluate((el) => el.innerText.replace(/\s+/g, " ")).catch(() => "");
  for (const [size, pauser] of [[500, "B"], [500, "A"], [1600, "B"]]) {
    test(`${size} MiB paused by ${pauser}`, async () => {
      const name = `s-${size}-${pauser}.bin`;
      const path = sparseFile(work, name, size * MiB);
      await callFromPage(A.page, "set_trust_level", { peerId: B.id, nickname: "Birch", level: 1 });
      await callFromPage(A.page, "send_files", { peerId: B.id, paths: [path] });
      await waitFor("sending", async () => (await card(A, name).getAttribute("data-status").catch(() => null)) === "sending", 20000);
      await new Promise((r) => setTimeout(r, 3000));
      console.log("running A:", await info(A, name), "| B:", await info(B, name));
      const side = pauser === "A" ? A : B;
      const id = pauser === "A" ? "file-action-senderPause" : "file-action-receiverPause";
      await card(side, name).getByTestId(id).click();
      await new Promise((r) => setTimeout(r, 1500));
      for (let i = 0; i < 3; i++) {
        console.log(`paused ${i} A:`, await info(A, name), "| B:", await info(B, name));
        await new Promise((r) => setTimeout(r, 2000));
      }
    });
  }
});
