// A small zip writer for tests: stored entries, each either plain or
// encrypted with WinZip AES-256 (AE-1: the CRC is kept), so that tests can make the
// password-protected archives a user might bring.

import { createCipheriv, createHmac, pbkdf2Sync, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { crc32 } from "node:zlib";

const AES_METHOD = 99;
const AES_KEY_BYTES = 32;
const AES_SALT_BYTES = 16;
const AES_AUTH_BYTES = 10;
const PBKDF2_ROUNDS = 1000;

// AES in counter mode with the little-endian counter from 1 that WinZip uses.
function aesCtr(key, data) {
  const ecb = createCipheriv("aes-256-ecb", key, null).setAutoPadding(false);
  const out = Buffer.alloc(data.length);
  const counter = Buffer.alloc(16);
  for (let off = 0, n = 1; off < data.length; off += 16, n++) {
    counter.fill(0);
    counter.writeUInt32LE(n >>> 0, 0);
    counter.writeUInt32LE(Math.floor(n / 2 ** 32), 4);
    const stream = ecb.update(counter);
    for (let i = 0; i < 16 && off + i < data.length; i++) out[off + i] = data[off + i] ^ stream[i];
  }
  return out;
}

function aesPayload(data, password) {
  const salt = randomBytes(AES_SALT_BYTES);
  const material = pbkdf2Sync(password, salt, PBKDF2_ROUNDS, 2 * AES_KEY_BYTES + 2, "sha1");
  const cipher = aesCtr(material.subarray(0, AES_KEY_BYTES), data);
  const auth = createHmac("sha1", material.subarray(AES_KEY_BYTES, 2 * AES_KEY_BYTES)).update(cipher).digest().subarray(0, AES_AUTH_BYTES);
  return Buffer.concat([salt, material.subarray(2 * AES_KEY_BYTES), cipher, auth]);
}

// The AES extra field: AE-1, vendor "AE", strength 3 (256 bits), stored.
function aesExtra() {
  const b = Buffer.alloc(11);
  b.writeUInt16LE(0x9901, 0);
  b.writeUInt16LE(7, 2);
  b.writeUInt16LE(1, 4);
  b.write("AE", 6, "latin1");
  b.writeUInt8(3, 8);
  b.writeUInt16LE(0, 9);
  return b;
}

// Writes `entries` ([{name, data, password?}]) as a zip archive to `path`.
export function writeZip(path, entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const { name, data, password } of entries) {
    const nameBuf = Buffer.from(name, "utf8");
    const encrypted = typeof password === "string";
    const body = encrypted ? aesPayload(data, password) : data;
    const extra = encrypted ? aesExtra() : Buffer.alloc(0);
    const crc = crc32(data);
    const flags = 0x0800 | (encrypted ? 1 : 0);
    const method = encrypted ? AES_METHOD : 0;
    const version = encrypted ? 51 : 20;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(version, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(0, 10);
    local.writeUInt16LE(0x21, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    local.writeUInt16LE(extra.length, 28);
    parts.push(local, nameBuf, extra, body);
    const cd = Buffer.alloc(46);
    cd.writeUInt32LE(0x02014b50, 0);
    cd.writeUInt16LE((3 << 8) | version, 4);
    cd.writeUInt16LE(version, 6);
    cd.writeUInt16LE(flags, 8);
    cd.writeUInt16LE(method, 10);
    cd.writeUInt16LE(0, 12);
    cd.writeUInt16LE(0x21, 14);
    cd.writeUInt32LE(crc, 16);
    cd.writeUInt32LE(body.length, 20);
    cd.writeUInt32LE(data.length, 24);
    cd.writeUInt16LE(nameBuf.length, 28);
    cd.writeUInt16LE(extra.length, 30);
    cd.writeUInt32LE((0o100644 << 16) >>> 0, 38);
    cd.writeUInt32LE(offset, 42);
    central.push(cd, nameBuf, extra);
    offset += local.length + nameBuf.length + extra.length + body.length;
  }
  const cdBuf = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cdBuf.length, 12);
  end.writeUInt32LE(offset, 16);
  writeFileSync(path, Buffer.concat([...parts, cdBuf, end]));
}

// The files of an archive, unpacked into `dir`, as [{name, data}].
export function readZip(path, dir) {
  execFileSync("unzip", ["-q", "-o", path, "-d", dir]);
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d)) {
      const p = join(d, e);
      if (statSync(p).isDirectory()) walk(p);
      else out.push({ name: relative(dir, p), data: readFileSync(p) });
    }
  };
  walk(dir);
  return out;
}
