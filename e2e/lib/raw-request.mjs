// One raw HTTP/1.1 request to 127.0.0.1 (or `host`, another address of the
// test network), run inside a test namespace by instance.request() or
// network.request(). Headers are sent exactly as given (no Host is added),
// so tests can send what a browser never would; a `body` (text) follows the
// head, with a content-length unless the headers give one.
//   node raw-request.mjs '{"port":N,"path":"/","method":"GET","headers":{...},"host":"…","body":"…"}'
// Prints {"status":N,"headers":{...},"body":"..."}; status 0 when the server
// closed without answering.

import { connect } from "node:net";

// A test request never needs longer than this.
const TIMEOUT_MS = 5_000;
// More than any answer under test; the rest is not read.
const MAX_BYTES = 4 * 1024 * 1024;

const { port, path, method = "GET", headers = {}, host = "127.0.0.1", body } = JSON.parse(process.argv[2]);

const payload = body === undefined ? null : Buffer.from(body, "utf8");
const lines = Object.entries(headers).map(([k, v]) => `${k}: ${v}`);
const hasLength = Object.keys(headers).some((k) => k.toLowerCase() === "content-length");
if (payload && !hasLength) lines.push(`content-length: ${payload.length}`);
const head = [`${method} ${path} HTTP/1.1`, ...lines, "", ""].join("\r\n");

const socket = connect({ host, port });
let buf = Buffer.alloc(0);
let done = false;

function finish() {
  if (done) return;
  done = true;
  socket.destroy();
  const text = buf.toString("latin1");
  const end = text.indexOf("\r\n\r\n");
  if (end < 0) {
    process.stdout.write(JSON.stringify({ status: 0, headers: {}, body: "" }));
    return;
  }
  const lines = text.slice(0, end).split("\r\n");
  const status = Number(/^HTTP\/1\.[01] (\d{3})/.exec(lines[0])?.[1] ?? 0);
  const out = {};
  for (const line of lines.slice(1)) {
    const i = line.indexOf(":");
    if (i > 0) out[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  const body = status === 101 ? "" : buf.subarray(Buffer.byteLength(text.slice(0, end + 4), "latin1")).toString("utf8");
  process.stdout.write(JSON.stringify({ status, headers: out, body }));
}

function complete() {
  const text = buf.toString("latin1");
  const end = text.indexOf("\r\n\r\n");
  if (end < 0) return false;
  if (/^HTTP\/1\.[01] 101/.test(text)) return true;
  const len = /\r\ncontent-length:\s*(\d+)/i.exec(text.slice(0, end));
  return len ? buf.length >= end + 4 + Number(len[1]) : false;
}

socket.setTimeout(TIMEOUT_MS, finish);
socket.on("connect", () => {
  socket.write(head);
  if (payload) socket.write(payload);
});
socket.on("data", (chunk) => {
  buf = Buffer.concat([buf, chunk]);
  if (buf.length > MAX_BYTES || complete()) finish();
});
socket.on("end", finish);
socket.on("close", finish);
socket.on("error", (err) => {
  if (!done && buf.length === 0) {
    done = true;
    process.stderr.write(String(err));
    process.exitCode = 1;
  } else {
    finish();
  }
});
