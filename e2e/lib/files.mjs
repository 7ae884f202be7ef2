// Small helpers shared by the tests that move files: waiting for a state,
// random files of a given size and their SHA-256.

import { createHash, randomBytes } from "node:crypto";
import { closeSync, createReadStream, openSync, writeSync } from "node:fs";
import { join } from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value, which it returns.
export async function waitFor(what, fn, timeoutMs, stepMs = 250) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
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
