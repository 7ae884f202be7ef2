// What the browser tests run until the application itself serves the bridge:
// the UI server with a fixed dispatcher (tests/shell/ui_probe.cpp).

import { resolve } from "node:path";
import { repoRoot } from "./instance.mjs";

export const probeBinary = resolve(repoRoot, process.env.CORVANE_UI_PROBE ?? "build/test/tests/shell/ui_probe");

// The configuration the probe answers get_config with.
export const probeConfig = {
  device_name: "probe-device",
  device_id: "00000000-0000-4000-8000-000000000001",
  port: 47811,
  download_dir: "/tmp/澈舟文件传输",
  auto_accept: false,
};

// Opens a second bridge connection from `page` (same origin, same cookie) and
// has the probe emit one "lan-event" per payload, each after the previous
// call was answered.
export async function emitFromPage(page, payloads) {
  await page.evaluate(async (list) => {
    const ws = new WebSocket(`ws://${location.host}/bridge?window=driver`);
    await new Promise((ok, fail) => {
      ws.onopen = ok;
      ws.onerror = () => fail(new Error("driver socket failed"));
    });
    for (const [i, payload] of list.entries()) {
      const answered = new Promise((ok) => {
        ws.onmessage = (ev) => ok(JSON.parse(ev.data));
      });
      ws.send(JSON.stringify({ type: "call", id: i + 1, cmd: "probe_emit", args: { payload } }));
      const frame = await answered;
      if (frame.type !== "result" || frame.id !== i + 1 || frame.ok !== true) {
        throw new Error(`unexpected answer ${JSON.stringify(frame)}`);
      }
    }
    ws.close();
  }, payloads);
}
