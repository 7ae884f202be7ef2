// The paths of the visible files that no longer exist on disk, checked in
// chunks with a few requests at a time; only the newest check counts.

import { useEffect, useMemo, useState } from "react";
import type { ChatMessage } from "../../bridge/types";
import { isBatchEntry, type StreamEntry } from "./grouping";

export const MISSING_CHUNK = 500;
export const MISSING_WORKERS = 3;

const NONE: ReadonlySet<string> = new Set();

export function entryPaths(entries: StreamEntry[]): string[] {
  const seen = new Set<string>();
  const add = (m: ChatMessage) => {
    if (m.kind === "file" && m.filePath) seen.add(m.filePath);
  };
  for (const e of entries) {
    if (isBatchEntry(e)) e.previewFiles.forEach(add);
    else add(e);
  }
  return [...seen];
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((x) => b.has(x));

export type Inspect = (paths: string[]) => Promise<unknown[]>;

// Cuts the paths into chunks and lets up to three workers ask for them; a
// failed chunk adds nothing.
export async function findMissing(paths: string[], inspect: Inspect): Promise<Set<string>> {
  const chunks: string[][] = [];
  for (let i = 0; i < paths.length; i += MISSING_CHUNK) chunks.push(paths.slice(i, i + MISSING_CHUNK));
  const found = new Set<string>();
  let next = 0;
  const worker = async () => {
    while (next < chunks.length) {
      const chunk = chunks[next++];
      try {
        const answer = await inspect(chunk);
        if (!Array.isArray(answer)) continue;
        // Only what this chunk asked about can be missing.
        const asked = new Set(chunk);
        for (const a of answer) {
          const r = a as { path?: unknown; exists?: unknown } | null;
          if (r && typeof r.path === "string" && r.exists === false && asked.has(r.path)) found.add(r.path);
        }
      } catch {
        // silent: the chunk simply adds nothing
      }
    }
  };
  const workers = Math.min(MISSING_WORKERS, Math.max(1, Math.ceil(paths.length / MISSING_CHUNK)));
  await Promise.all(Array.from({ length: workers }, worker));
  return found;
}

export function useMissingFiles(entries: StreamEntry[], inspect: Inspect): ReadonlySet<string> {
  // The same paths keep the same list, so a redraw asks nothing again.
  const key = JSON.stringify(entryPaths(entries));
  const list = useMemo(() => JSON.parse(key) as string[], [key]);
  const [missing, setMissing] = useState<ReadonlySet<string>>(NONE);
  if (list.length === 0 && missing.size !== 0) setMissing(NONE);
  useEffect(() => {
    if (list.length === 0) return;
    let current = true;
    void findMissing(list, inspect).then((found) => {
      if (current) setMissing((prev) => (sameSet(prev, found) ? prev : found));
    });
    return () => {
      current = false;
    };
  }, [list, inspect]);
  return missing;
}
