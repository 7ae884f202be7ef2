// Devices on a test network and a host that runs none: the helpers of the
// tests where one host forges what a device would send.

import { defaultBinary, startInstance } from "./instance.mjs";
import { callFromPage, openMainPage, receiveFolder, recordEvents } from "./app.mjs";
import { waitFor } from "./files.mjs";

export const DISCOVERY_PORT = 47810;

// An instance on `host` with its page open, started under `nickname`.
export async function startDevice(net, host, nickname) {
  const inst = await startInstance({ bin: defaultBinary(), network: net, host });
  const { page } = await openMainPage(inst);
  await recordEvents(page, ["lan-event"]);
  const call = (cmd, args = {}) => callFromPage(page, cmd, args);
  const self = await call("start_app", { nickname, downloadDir: receiveFolder() });
  return { inst, page, call, self, host, address: net.address(host) };
}

// Alice on host 1 and Bob on host 2, once each lists the other.
export async function startPair(net) {
  const a = await startDevice(net, 1, "Alice");
  const b = await startDevice(net, 2, "Bob");
  await waitFor("A hears B", async () => peerOf(a, b.self.id), 10_000);
  await waitFor("B hears A", async () => peerOf(b, a.self.id), 10_000);
  return [a, b];
}

export const peerOf = async (d, id) => (await d.call("get_peers")).find((p) => p.id === id);
export const historyOf = async (d, peerId) => (await d.call("get_history_page", { peerId, limit: 100 })).messages;
export const trusts = async (d, id) => (await d.call("get_trusted_peers")).some((p) => p.id === id && p.level > 0);
export const lanEvents = (d, name) =>
  d.page.evaluate((n) => window.__events.filter((e) => e.payload.event === n).map((e) => e.payload.payload), name);

// Datagrams from host `from` to the discovery port of `to`, as node's dgram sends them.
export function sendDatagrams(net, from, to, datagrams) {
  const script = `
    const s = require("node:dgram").createSocket("udp4");
    const [to, port, list] = JSON.parse(process.argv[1]);
    let left = list.length;
    s.bind(() => { s.setBroadcast(true); for (const d of list) s.send(d, port, to, () => { if (--left === 0) s.close(); }); });`;
  net.run(from, process.execPath, ["-e", script, JSON.stringify([to, DISCOVERY_PORT, datagrams])]);
}

// A JSON POST from host `from` to the peer service of device `target`.
export function forgeRequest(net, from, target, path, body, headers = {}) {
  return net.request(from, {
    host: target.address,
    port: target.self.httpPort,
    method: "POST",
    path,
    headers: { host: `${target.address}:${target.self.httpPort}`, "content-type": "application/json", connection: "close", ...headers },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
}
