// A storage in memory: stands in when the page has no usable local storage,
// and lets tests set a quota.

import type { StorageLike } from "./prefs";

export function memoryStorage(quotaChars = Infinity): StorageLike & { dump(): Record<string, string> } {
  const map = new Map<string, string>();
  const used = () => [...map].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => map.get(k) ?? null,
    setItem(k, v) {
      const value = String(v);
      const after = used() - (map.has(k) ? k.length + (map.get(k) as string).length : 0) + k.length + value.length;
      if (after > quotaChars) {
        const err = new Error("The quota has been exceeded.");
        err.name = "QuotaExceededError";
        throw err;
      }
      map.set(k, value);
    },
    removeItem: (k) => {
      map.delete(k);
    },
    dump: () => Object.fromEntries(map),
  };
}
