// Small helpers shared by the tests that move files: waiting for a state,
// random and sparse files of a given size, their SHA-256, and the files
// below a folder.

import { createHash, randomBytes } from "node:crypto";
import { closeSync, createReadStream, existsSync, openSync, readdirSync, truncateSync, writeSync } from "node:fs";
import { join, relative } from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value, which it returns; a time-out
// names the last value seen.
export async function waitFor(what, fn, timeoutMs, stepMs = 250) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms (last: ${JSON.stringify(v)})`);
    await sleep(stepMs);
  }
}

export function sha256(path) {
  return new Promise((resolve, reject) => {
    const h = createHash("sha256");
    createReadStream(path)
      .on("data", (c) => h.update(c))
      .on("end", () => resolve(h.digest("hex")))
      .on("error", reject);
  });
}

// A file of `size` bytes of random content, written in 1 MiB pieces.
export function makeFile(dir, name, size) {
  const path = join(dir, name);
  const fd = openSync(path, "w");
  const piece = randomBytes(1 << 20);
  for (let left = size; left > 0; left -= piece.length) writeSync(fd, piece, 0, Math.min(left, piece.length));
  closeSync(fd);
  return path;
}

// A sparse file of `size` bytes whose first MiB is random, so it cannot be
// mistaken for an empty one.
export function sparseFile(dir, name, size) {
  const path = join(dir, name);
  const fd = openSync(path, "w");
  writeSync(fd, randomBytes(1 << 20));
  closeSync(fd);
  truncateSync(path, size);
  return path;
}

// The files below `dir`, as paths relative to it; none when it is missing.
export function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  walk(dir);
  return out.sort();
}
