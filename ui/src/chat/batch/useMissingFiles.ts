// The paths of the visible files that no longer exist on disk.

import type { StreamEntry } from "./grouping";

const NONE: ReadonlySet<string> = new Set();

export function useMissingFiles(_entries: StreamEntry[]): ReadonlySet<string> {
  return NONE;
}
