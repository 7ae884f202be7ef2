// Helpers for the browser tests of the application itself (not the probe):
// pages of an instance, bridge calls from a page, the device code, and a set
// of devices on one network.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createNetwork, startInstance } from "./instance.mjs";

export const VIEWPORT = { width: 1080, height: 740 };

// A page of the main window of `inst`, with its console errors collected.
export async function openMainPage(inst, { browser, colorScheme = "light", viewport = VIEWPORT } = {}) {
  const b = browser ?? (await inst.launchBrowser());
  const context = await b.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`${m.text()} (${m.location().url})`);
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(`${inst.url}&window=main`);
  return { page, context, browser: b, problems };
}

// One command from inside the page, on a connection of its own, answered
// as {ok, value} or {ok: false, error} with the core's own text. Shell
// commands are checked against the window's permissions, so those go under
// the label of a real window.
export async function callResult(page, cmd, args = {}, { window: label = cmd.startsWith("plugin:") ? "main" : "driver" } = {}) {
  return page.evaluate(
    ([c, a, l]) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/bridge?window=${encodeURIComponent(l)}`);
        ws.onerror = () => reject(new Error("driver socket failed"));
        ws.onopen = () => ws.send(JSON.stringify({ type: "call", id: 1, cmd: c, args: a }));
        ws.onmessage = (ev) => {
          const f = JSON.parse(ev.data);
          if (f.type !== "result" || f.id !== 1) return;
          ws.close();
          resolve(f.ok ? { ok: true, value: f.value } : { ok: false, error: String(f.error) });
        };
      }),
    [cmd, args, label],
  );
}

// The same, answering the value and throwing the core's text.
export async function callFromPage(page, cmd, args = {}, options = {}) {
  const r = await callResult(page, cmd, args, options);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

// Collects the named events of a page's instance, as {event, payload}, into
// window.__events from a connection of its own under the label `window`;
// resolves once every listen is answered.
export async function recordEvents(page, events, { window: label = "main" } = {}) {
  await page.evaluate(
    ([names, l]) =>
      new Promise((resolve, reject) => {
        window.__events = [];
        const ws = new WebSocket(`ws://${location.host}/bridge?window=${encodeURIComponent(l)}`);
        ws.onerror = () => reject(new Error("event socket failed"));
        ws.onopen = () =>
          names.forEach((event, i) => ws.send(JSON.stringify({ type: "call", id: i + 1, cmd: "plugin:event|listen", args: { event } })));
        let answered = 0;
        ws.onmessage = (ev) => {
          const f = JSON.parse(ev.data);
          if (f.type === "event") window.__events.push({ event: f.event, payload: f.payload });
          else if (f.type === "result" && ++answered === names.length) resolve();
        };
        window.__eventSocket = ws;
      }),
    [events, label],
  );
}

export function deviceCode(id) {
  const plain = id.replaceAll("-", "").toUpperCase();
  const eight = plain.length >= 8 ? plain.slice(0, 8) : plain.padEnd(8, "0");
  return `${eight.slice(0, 4)}-${eight.slice(4)}`;
}

// A fresh folder for received files, removed when the test process ends.
const folders = new Set();
process.on("exit", () => {
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
});
export function receiveFolder() {
  const dir = mkdtempSync(join(tmpdir(), "corvane-e2e-in-"));
  folders.add(dir);
  return dir;
}

// Fills the setup screen and continues; resolves once the shell shows.
// Answers whether the loading screen was seen in between.
export async function completeSetup(page, { nickname, folder }) {
  await page.getByTestId("setup-screen").waitFor({ timeout: 15_000 });
  if (nickname !== undefined) await page.getByTestId("setup-nickname").fill(nickname);
  await page.getByTestId("setup-folder").fill(folder);
  await page.evaluate(() => {
    window.__sawLoading = false;
    const seen = () => {
      if (document.querySelector('[data-testid="loading-screen"]')) window.__sawLoading = true;
    };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
  });
  await page.getByTestId("setup-start").click();
  await page.getByTestId("sidebar").waitFor({ timeout: 20_000 });
  return page.evaluate(() => window.__sawLoading === true);
}

export const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
export const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

// Sets up each started instance through its own page (nickname from
// `names`, a fresh receive folder) and waits until every one lists the
// others. Gives one side per instance: its page objects, the instance, the
// name and the device id.
export async function setUpDevices(insts, names, { discoveryMs = 20_000 } = {}) {
  const sides = await Promise.all(
    insts.map(async (inst, i) => {
      const side = await openMainPage(inst);
      await completeSetup(side.page, { nickname: names[i], folder: receiveFolder() });
      const config = await callFromPage(side.page, "get_config");
      return { ...side, inst, name: names[i], id: config.selfId };
    }),
  );
  for (const side of sides)
    for (const other of sides)
      if (other !== side) await side.page.getByTestId(`device-row-${other.id}`).waitFor({ timeout: discoveryMs });
  return sides;
}

// Devices on one network of their own, one instance each, set up through
// their pages. Made in the describe block: `start` in its before hook,
// `stop` in its after hook, which also ends what a failed start left.
export function deviceRig() {
  const rig = {
    net: null,
    insts: [],
    // `env[i]` adds to the environment of the i-th instance; with
    // `openChats` each device opens the conversation with the first other.
    async start(names, { discoveryMs, env = [], openChats = false } = {}) {
      rig.net = createNetwork(names.length);
      for (let i = 0; i < names.length; i++)
        rig.insts.push(await startInstance({ network: rig.net, host: i + 1, ...(env[i] ? { env: env[i] } : {}) }));
      const sides = await setUpDevices(rig.insts, names, { discoveryMs });
      if (openChats)
        for (const side of sides) {
          const other = sides.find((s) => s !== side);
          await side.page.getByTestId(`device-row-${other.id}`).click();
          await side.page.getByTestId("chat-panel").waitFor();
        }
      return sides;
    },
    async stop() {
      for (const inst of rig.insts) await inst.stop();
      rig.net?.down();
    },
  };
  return rig;
}
