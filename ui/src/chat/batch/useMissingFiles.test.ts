import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { entryPaths, findMissing } from "./useMissingFiles";

describe("missing-file checks", () => {
  it.each([
    [0, 0, 0],
    [1, 1, 1],
    [500, 1, 1],
    [501, 2, 2],
    [1200, 3, 3],
    [2600, 6, 3],
  ])("%i paths: %i requests, at most %i at a time", async (count, requests, parallel) => {
    const paths = Array.from({ length: count }, (_, i) => `/p/${i}`);
    let running = 0;
    let peak = 0;
    const sizes: number[] = [];
    const found = await findMissing(paths, async (chunk) => {
      running += 1;
      peak = Math.max(peak, running);
      sizes.push(chunk.length);
      await new Promise((r) => setTimeout(r, 1));
      running -= 1;
      return chunk.map((path) => ({ path, name: "", size: 0, exists: !path.endsWith("7") }));
    });
    expect(sizes.length).toBe(requests);
    expect(sizes.every((s) => s <= 500)).toBe(true);
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(count);
    expect(peak).toBe(parallel);
    expect(found.size).toBe(paths.filter((p) => p.endsWith("7")).length);
  });

  it("a failed chunk adds nothing and the others still count", async () => {
    const paths = Array.from({ length: 1500 }, (_, i) => `/p/${i}`);
    const found = await findMissing(paths, async (chunk) => {
      if (chunk[0] === "/p/500") throw new Error("boom");
      if (chunk[0] === "/p/1000") return null as unknown as unknown[];
      return [...chunk.map((path) => ({ path, exists: false })), { path: "/never-asked", exists: false }];
    });
    expect(found.size).toBe(500);
    expect(found.has("/p/0") && !found.has("/p/500") && !found.has("/never-asked")).toBe(true);
  });

  it("takes the paths of single files and batch previews once, without empty ones", () => {
    const f = (id: string, filePath: string | null, kind: "file" | "text" = "file") => ({ id, kind, filePath }) as ChatMessage;
    const entries = [
      f("1", "/a"),
      f("2", null),
      f("3", "/ignored", "text"),
      { id: "batch:x", kind: "batch" as const, batchId: "x", peerId: "", peerName: "", direction: "in" as const, ts: 0, seq: 0, senderTs: 0, total: 2, previewFiles: [f("4", "/a"), f("5", "/b"), f("6", "")] },
    ];
    expect(entryPaths(entries)).toEqual(["/a", "/b"]);
  });
});
