// Favourite files in the grid: files sent together stay together, and a
// group larger than a few cards folds into one folder card.

import type { ChatMessage } from "../bridge/types";

// Files without a batch within this of each other, same direction, group.
export const GROUP_GAP_MS = 30_000;
// A group of more files than this shows as one folder card.
export const CARDS_PER_GROUP = 4;
// The folder card's grid shows this many files before "+n".
export const FOLDER_CELLS = 3;

export function groupFavoriteFiles(files: readonly ChatMessage[]): ChatMessage[][] {
  const groups: ChatMessage[][] = [];
  let prev: ChatMessage | null = null;
  for (const m of files) {
    const joins =
      prev !== null &&
      (m.batchId
        ? m.batchId === prev.batchId
        : !prev.batchId && m.direction === prev.direction && Math.abs((m.ts ?? 0) - (prev.ts ?? 0)) <= GROUP_GAP_MS);
    if (joins) groups[groups.length - 1].push(m);
    else groups.push([m]);
    prev = m;
  }
  return groups;
}

export const groupSize = (group: readonly ChatMessage[]) => group.reduce((sum, m) => sum + (m.fileSize ?? 0), 0);
