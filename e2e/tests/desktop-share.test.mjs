// The file manager's "send with" entries between two real instances in one
// namespace network: the menu switch writes and removes them, the Nautilus
// script hands its selection to the running instance, which sends it to the
// device of the entry; a later start with a path that cannot be shared
// changes nothing and says why. The tray's submenu lists the devices heard
// and sends the files picked for one of them the same way.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { isDeepStrictEqual } from "node:util";
import { join } from "node:path";

import { createNetwork, defaultBinary, startInstance } from "../lib/instance.mjs";
import { callFromPage, openMainPage, recordEvents } from "../lib/app.mjs";
import { filesBelow, sha256, waitFor } from "../lib/files.mjs";

function haveProgram(name) {
  return spawnSync("sh", ["-c", 'command -v "$0" >/dev/null', name]).status === 0;
}

// Runs `cmd args` inside host `host` of `net` with extra environment; its
// exit code and output.
function runIn(net, host, cmd, args, env) {
  return new Promise((resolve) => {
    const child = net.spawn(host, cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (c) => (stdout += c));
    child.stderr.on("data", (c) => (stderr += c));
    child.once("exit", (code) => resolve({ code, stdout, stderr }));
  });
}

describe("file manager share entries", () => {
  let net, work;
  const devices = [];
  before(async () => {
    net = createNetwork(2);
    work = mkdtempSync(join(tmpdir(), "corvane-e2e-desk-"));
    for (const [host, nickname] of [
      [1, "Alice"],
      [2, "Bob"],
    ]) {
      const home = join(work, `home-${host}`);
      const folder = join(work, `in-${host}`);
      mkdirSync(home);
      mkdirSync(folder);
      // The file chooser answers from this file, which a test fills.
      const dialogs = join(work, `dialogs-${host}.txt`);
      writeFileSync(dialogs, "");
      const env = {
        HOME: home,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        CORVANE_TEST_HOOKS: "1",
        CORVANE_DIALOG_QUEUE: dialogs,
      };
      const inst = await startInstance({ bin: defaultBinary(), network: net, host, env });
      const { page } = await openMainPage(inst);
      const call = (cmd, args = {}) => callFromPage(page, cmd, args);
      const self = await call("start_app", { nickname, downloadDir: folder });
      devices.push({ inst, page, call, self, folder, home, env, host, dialogs });
    }
    const [a, b] = devices;
    await waitFor("Alice hears Bob", async () => (await a.call("get_peers")).some((p) => p.id === b.self.id), 10_000);
  });
  after(async () => {
    for (const d of devices) await d.inst.stop().catch(() => {});
    net.down();
    rmSync(work, { recursive: true, force: true });
  });

  test("the switch writes valid entries; the Nautilus script sends its two files; off removes every file", async () => {
    const [a, b] = devices;
    // The user's own script stays whatever the switch does.
    const scripts = join(a.env.XDG_DATA_HOME, "nautilus", "scripts");
    mkdirSync(scripts, { recursive: true });
    writeFileSync(join(scripts, "Mine"), "#!/bin/sh\n");
    // The switch is on from the start: off first, so that on writes everything again.
    await a.call("set_context_menu", { enabled: false });
    const before = filesBelow(a.home);

    await a.call("set_context_menu", { enabled: true });
    const entries = filesBelow(a.home).filter((f) => !before.includes(f));
    for (const f of [
      "data/nautilus/scripts/CorVane/Bob",
      "data/nemo/actions/corvane-share.nemo_action",
      `data/nemo/actions/corvane-share-${b.self.id}.nemo_action`,
      "data/kio/servicemenus/corvane-share.desktop",
      "data/applications/com.merivosca.corvane.share.desktop",
      "config/Thunar/uca.xml",
    ])
      assert.ok(entries.includes(f), `${f} in ${entries}`);
    const script = join(a.home, "data/nautilus/scripts/CorVane/Bob");
    assert.equal(statSync(script).mode & 0o111, 0o111);
    // The service menu is KDE's own type, which the validator does not know.
    if (haveProgram("desktop-file-validate"))
      execFileSync("desktop-file-validate", [join(a.home, "data/applications/com.merivosca.corvane.share.desktop")]);

    // Names that would run code or split a list if anything spliced them into a shell line.
    const picked = join(work, "picked $(touch pwned)");
    mkdirSync(picked);
    const files = [join(picked, "one; touch pwned.txt"), join(picked, "two 'words' $HOME.txt")];
    files.forEach((f, i) => writeFileSync(f, `file ${i}\n`.repeat(1000 + i)));
    await recordEvents(a.page, ["lan-event"]);
    const run = await runIn(net, a.host, script, [], {
      CORVANE_DATA_DIR: a.inst.dataDir,
      NAUTILUS_SCRIPT_SELECTED_FILE_PATHS: files.join("\n") + "\n",
    });
    assert.equal(run.code, 0, run.stderr);

    const names = ["one; touch pwned.txt", "two 'words' $HOME.txt"];
    // Received files go into the sender's folder inside Bob's receive folder.
    const arrived = (n) => filesBelow(b.folder).find((f) => f === n || f.endsWith(`/${n}`));
    await waitFor("both files reach Bob", () => names.every(arrived), 20_000);
    for (let i = 0; i < files.length; i++)
      assert.equal(await sha256(join(b.folder, arrived(names[i]))), await sha256(files[i]));
    const sent = await waitFor(
      "context-share-sent",
      () => a.page.evaluate(() => window.__events.find((e) => e.payload?.event === "context-share-sent")),
      5000,
    );
    assert.deepEqual(sent.payload.payload, { peerId: b.self.id, nickname: "Bob", paths: files });
    assert.equal(await a.call("take_pending_share"), null);
    assert.deepEqual(filesBelow(work).filter((f) => f.endsWith("pwned")), []);

    await a.call("set_context_menu", { enabled: false });
    assert.deepEqual(filesBelow(a.home), before);
    assert.equal(readFileSync(join(scripts, "Mine"), "utf8"), "#!/bin/sh\n");
  });

  test("a second start with a path that cannot be shared changes nothing and says why in one line", async () => {
    const [a] = devices;
    const bad = join(work, "bad");
    mkdirSync(bad);
    execFileSync("mkfifo", [join(bad, "fifo")]);
    writeFileSync(join(bad, "line\nbreak"), "x");
    const good = join(bad, "good.txt");
    writeFileSync(good, "good");
    await recordEvents(a.page, ["lan-event"]);
    const cases = [
      { path: join(bad, "missing.txt"), why: "no such file or folder" },
      { path: join(bad, "fifo"), why: "not a regular file or folder" },
      { path: join(bad, "line\nbreak"), why: "the path contains a line break" },
    ];
    for (const c of cases) {
      const run = await runIn(net, a.host, defaultBinary(), ["--share", good, c.path], { CORVANE_DATA_DIR: a.inst.dataDir });
      assert.equal(run.code, 1, c.why);
      const lines = run.stderr.split("\n").filter((l) => l !== "");
      assert.equal(lines.length, 1, run.stderr);
      assert.ok(lines[0].endsWith(`: ${c.why}`), lines[0]);
    }
    assert.equal(await a.call("take_pending_share"), null);
    const events = await a.page.evaluate(() => window.__events.map((e) => e.payload?.event));
    assert.ok(!events.includes("context-share-pick"), events.join(","));

    // The same start with good paths only opens the picker.
    const run = await runIn(net, a.host, defaultBinary(), ["--share", good], { CORVANE_DATA_DIR: a.inst.dataDir });
    assert.equal(run.code, 0, run.stderr);
    await waitFor(
      "context-share-pick",
      () => a.page.evaluate(() => window.__events.some((e) => e.payload?.event === "context-share-pick")),
      5000,
    );
    assert.deepEqual(await a.call("take_pending_share"), { peerId: null, paths: [good] });
  });
  test("the tray lists the devices by name in the language chosen and sends the files picked for one", async () => {
    const [a, b] = devices;
    const submenu = async () =>
      (await a.call("plugin:test|tray_state")).items.find((i) => i.name === "tray-send-to") ?? null;
    const bobItem = (name) => ({ name: `tray-device:${b.self.id}`, label: name, enabled: true });
    const cases = [
      { lang: "en-US", label: "Send to device" },
      { lang: "zh-CN", label: "发送到设备" },
    ];
    for (const c of cases) {
      await a.call("i18n_set_lang", { lang: c.lang });
      await waitFor(`the submenu in ${c.lang}`, async () => (await submenu())?.label === c.label, 5000);
      assert.deepEqual((await submenu()).items, [bobItem("Bob")]);
    }

    // A new name reaches the menu with the next announcement.
    await b.call("set_nickname", { nickname: "Bobby" });
    await waitFor(
      "the new name in the menu",
      async () => isDeepStrictEqual((await submenu()).items, [bobItem("Bobby")]),
      15_000,
    );

    const picked = join(work, "tray pick $(touch pwned).txt");
    writeFileSync(picked, "from the tray\n".repeat(500));
    appendFileSync(a.dialogs, JSON.stringify([picked]) + "\n");
    await recordEvents(a.page, ["lan-event"]);
    await a.call("plugin:test|tray_action", { item: `tray-device:${b.self.id}` });
    const name = "tray pick $(touch pwned).txt";
    const arrived = () => filesBelow(b.folder).find((f) => f === name || f.endsWith(`/${name}`));
    await waitFor("the file reaches Bob", arrived, 20_000);
    assert.equal(await sha256(join(b.folder, arrived())), await sha256(picked));
    const sent = await waitFor(
      "context-share-sent",
      () => a.page.evaluate(() => window.__events.find((e) => e.payload?.event === "context-share-sent")),
      5000,
    );
    assert.deepEqual(sent.payload.payload, { peerId: b.self.id, nickname: "Bobby", paths: [picked] });
    assert.equal(await a.call("take_pending_share"), null);
    assert.deepEqual(filesBelow(work).filter((f) => f.endsWith("pwned")), []);
  });
});
