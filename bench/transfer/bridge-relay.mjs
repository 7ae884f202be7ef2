// One bridge connection to a CorVane instance, run inside the instance's
// network namespace by run.mjs (the driver lives in the host namespace and
// cannot reach the instance's 127.0.0.1 itself).
//
//   node bridge-relay.mjs PORT TOKEN
//
// stdin: one JSON call per line, {"id":N,"cmd":"...","args":{...}}; with
// "timed":true the call is timed here, from its frame sent to its answer
// parsed, as a page would see it (passing a long answer on to the driver
// is not part of that).
// stdout: one JSON line per bridge frame (results and events) as the
// instance sent it, plus {"type":"open"} once the socket is up, and
// {"type":"timing","id":N,"ms":T} just before the answer of a timed call.
// A minimal WebSocket client (RFC 6455, client side) so that nothing has to
// be installed.

import { connect } from "node:net";
import { createInterface } from "node:readline";
import { randomBytes, createHash } from "node:crypto";

const [port, token] = process.argv.slice(2);
const key = randomBytes(16).toString("base64");
const socket = connect({ host: "127.0.0.1", port: Number(port) });
socket.setNoDelay(true);

const die = (why) => {
  process.stderr.write(`bridge-relay: ${why}\n`);
  process.exit(1);
};

socket.on("error", (e) => die(String(e)));
socket.on("close", () => process.exit(0));
socket.on("connect", () => {
  socket.write(
    [
      `GET /bridge?window=driver HTTP/1.1`,
      `Host: 127.0.0.1:${port}`,
      `Origin: http://127.0.0.1:${port}`,
      `Cookie: corvane_ui=${token}`,
      `Upgrade: websocket`,
      `Connection: Upgrade`,
      `Sec-WebSocket-Key: ${key}`,
      `Sec-WebSocket-Version: 13`,
      "",
      "",
    ].join("\r\n"),
  );
});

function frame(opcode, payload) {
  const mask = randomBytes(4);
  const n = payload.length;
  const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  if (n < 126) head[1] = 0x80 | n;
  else if (n < 65536) {
    head[1] = 0x80 | 126;
    head.writeUInt16BE(n, 2);
  } else {
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  const body = Buffer.alloc(n);
  for (let i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

let buf = Buffer.alloc(0);
// A long frame arrives in many pieces: they wait here until it is whole,
// to be joined once rather than once per piece.
let queued = [];
let queuedBytes = 0;
let need = 0;
let open = false;
const timed = new Map(); // call id -> when its frame was sent
let pieces = [];
const pending = [];

function deliver(text) {
  if (timed.size > 0) {
    const f = JSON.parse(text);
    if (f.type === "result" && timed.has(f.id)) {
      const ms = performance.now() - timed.get(f.id);
      timed.delete(f.id);
      process.stdout.write(JSON.stringify({ type: "timing", id: f.id, ms }) + "\n");
    }
  }
  process.stdout.write(text.replace(/\n/g, " ") + "\n");
}

socket.on("data", (chunk) => {
  if (need > 0 && buf.length + queuedBytes + chunk.length < need) {
    queued.push(chunk);
    queuedBytes += chunk.length;
    return;
  }
  buf = Buffer.concat([buf, ...queued, chunk]);
  queued = [];
  queuedBytes = 0;
  need = 0;
  if (!open) {
    const end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const head = buf.subarray(0, end).toString("latin1");
    if (!/^HTTP\/1\.1 101/.test(head)) die(`upgrade refused: ${head.split("\r\n")[0]}`);
    const accept = createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
    if (!head.includes(accept)) die("bad Sec-WebSocket-Accept");
    buf = buf.subarray(end + 4);
    open = true;
    process.stdout.write('{"type":"open"}\n');
    for (const line of pending.splice(0)) socket.write(frame(1, Buffer.from(line)));
  }
  for (;;) {
    if (buf.length < 2) return;
    const fin = (buf[0] & 0x80) !== 0;
    const opcode = buf[0] & 0x0f;
    let len = buf[1] & 0x7f;
    let at = 2;
    if (len === 126) {
      if (buf.length < 4) return;
      len = buf.readUInt16BE(2);
      at = 4;
    } else if (len === 127) {
      if (buf.length < 10) return;
      len = Number(buf.readBigUInt64BE(2));
      at = 10;
    }
    if (buf.length < at + len) {
      need = at + len;
      return;
    }
    const payload = buf.subarray(at, at + len);
    buf = buf.subarray(at + len);
    if (opcode === 8) process.exit(0);
    if (opcode === 9) {
      socket.write(frame(10, payload));
      continue;
    }
    if (opcode === 10) continue;
    pieces.push(payload);
    if (fin) {
      deliver(Buffer.concat(pieces).toString("utf8"));
      pieces = [];
    }
  }
});

const rl = createInterface({ input: process.stdin });
rl.on("line", (line) => {
  if (!line.trim()) return;
  const { id, cmd, args, timed: isTimed } = JSON.parse(line);
  const text = JSON.stringify({ type: "call", id, cmd, args: args ?? {} });
  if (isTimed) timed.set(id, performance.now());
  if (open) socket.write(frame(1, Buffer.from(text)));
  else pending.push(text);
});
rl.on("close", () => socket.end());
