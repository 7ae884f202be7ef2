// Fixtures of the bubble and gallery tests: small real pictures and a server
// that stands in for a remote host and records every request it gets.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// A width × height RGB picture with a diagonal gradient, written as PNG.
export function pngFile(dir, name, width, height) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const o = row + 1 + x * 3;
      raw[o] = Math.round((255 * x) / width);
      raw[o + 1] = Math.round((180 * y) / height) + 40;
      raw[o + 2] = 220;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  const path = join(dir, name);
  writeFileSync(path, png);
  return path;
}

const SERVER = `
const http = require("node:http");
const s = http.createServer((req, res) => {
  process.stdout.write("hit " + req.method + " " + req.url + "\\n");
  res.writeHead(200, { "content-type": "image/png" });
  res.end();
});
s.listen(0, "0.0.0.0", () => process.stdout.write("port " + s.address().port + "\\n"));
`;

// An HTTP server in host `host` of `net`; `hits()` lists what it was asked.
export async function startHitServer(net, host) {
  const child = net.spawn(host, process.execPath, ["-e", SERVER], { stdio: ["ignore", "pipe", "inherit"] });
  child.stdout.setEncoding("utf8");
  const hits = [];
  let out = "";
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("hit server did not start")), 10_000);
    child.stdout.on("data", (c) => {
      out += c;
      let nl;
      while ((nl = out.indexOf("\n")) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        const p = /^port (\d+)$/.exec(line);
        if (p) {
          clearTimeout(timer);
          resolve(Number(p[1]));
        } else if (line.startsWith("hit ")) hits.push(line.slice(4));
      }
    });
    child.once("exit", () => reject(new Error("hit server ended")));
  });
  return {
    url: `http://${net.address(host)}:${port}`,
    hits: () => [...hits],
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}
