// The page's local storage, or a storage in memory when the page has none.

import { memoryStorage } from "./memoryStorage";
import type { StorageLike } from "./prefs";

let storage: StorageLike | null = null;

export function pageStorage(): StorageLike {
  if (storage) return storage;
  try {
    const ls = window.localStorage;
    ls.getItem("corvane.lang");
    storage = ls;
  } catch {
    storage = memoryStorage();
  }
  return storage;
}
