// Page-lifetime caches of what bubbles load: link previews by URL (with the
// running request shared, so one URL is asked once at a time), text-file
// previews and sanitised rich notes by path. Only answers worth keeping are
// kept: a failed or empty link preview is asked again next time.

import { createContext, useContext, useEffect, useState } from "react";
import type { Commands } from "../../bridge/commands";
import { sanitize } from "../richText";
import { localFileUrl } from "../tiles/localFile";
import { TEXT_PREVIEW_BYTES, textPreviewLines } from "./rules";

export interface LinkPreview {
  url: string;
  title: string;
  cover: string | null;
  author: string | null;
  site: string;
  duration: number | null;
}

const str = (v: unknown) => (typeof v === "string" ? v : null);

// The core's answer as a preview, or null when it is not one. A cover is
// taken only as an inline picture.
export function readLinkPreview(value: unknown, askedUrl: string): LinkPreview | null {
  if (!value || typeof value !== "object") return null;
  const o = value as Record<string, unknown>;
  const cover = str(o.cover);
  return {
    url: str(o.url) || askedUrl,
    title: str(o.title) ?? "",
    cover: cover && /^data:image\//i.test(cover) ? cover : null,
    author: str(o.author),
    site: str(o.site) ?? "",
    duration: typeof o.duration === "number" && Number.isFinite(o.duration) ? o.duration : null,
  };
}

type Fetcher<T> = (key: string) => Promise<T | null>;

// One cache: kept answers, and the request running for each key.
export function makeCache<T>(fetch: Fetcher<T>) {
  const kept = new Map<string, T>();
  const running = new Map<string, Promise<T | null>>();
  return {
    peek: (key: string) => kept.get(key),
    load(key: string): Promise<T | null> {
      const have = kept.get(key);
      if (have !== undefined) return Promise.resolve(have);
      const live = running.get(key);
      if (live) return live;
      const p = fetch(key)
        .catch(() => null)
        .then((v) => {
          if (v !== null && v !== undefined) kept.set(key, v);
          return v ?? null;
        })
        .finally(() => running.delete(key));
      running.set(key, p);
      return p;
    },
    clear() {
      kept.clear();
      running.clear();
    },
  };
}



// A rich note is read whole and sanitised on the page's one thread: a file
// beyond this (a peer may name any file like a note) is not read at all.
export const RICH_NOTE_MAX_BYTES = 2 * 1024 * 1024;

// The file's text, or null when it is larger than `max` bytes.
export async function readCapped(res: Response, max: number): Promise<string | null> {
  const declared = Number(res.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > max) return null;
  if (!res.body) {
    const text = await res.text();
    return new TextEncoder().encode(text).length > max ? null : text;
  }
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > max) {
      void reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const all = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return new TextDecoder().decode(all);
}

export type CacheCommands = Pick<Commands, "fetchLinkPreview" | "readTextPreview">;

export function createPageCaches(commands: CacheCommands) {
  return {
    linkPreviews: makeCache<LinkPreview>(async (url) => readLinkPreview(await commands.fetchLinkPreview(url), url)),
    // A failed read is kept as no lines: the card then shows none, and the
    // read is not repeated for every row that mounts.
    textPreviews: makeCache<string[]>(async (path) => {
      try {
        return textPreviewLines(await commands.readTextPreview(path, TEXT_PREVIEW_BYTES));
      } catch {
        return [];
      }
    }),
    richNotes: makeCache<string>(async (path) => {
      const res = await fetch(localFileUrl(path), { credentials: "same-origin" });
      if (!res.ok) return null;
      const text = await readCapped(res, RICH_NOTE_MAX_BYTES);
      return text === null ? null : sanitize(text);
    }),
  };
}

export type PageCaches = ReturnType<typeof createPageCaches>;

// Made once by the main shell for every bubble of the page.
export const PageCachesContext = createContext<PageCaches | null>(null);

export function usePageCaches(): PageCaches {
  const caches = useContext(PageCachesContext);
  if (!caches) throw new Error("the page caches are not provided");
  return caches;
}

export type Loaded<T> = { state: "idle" } | { state: "loading" } | { state: "done"; value: T | null };

// The cached value of `key` (null key: nothing to load).
export function useCached<T>(cache: ReturnType<typeof makeCache<T>>, key: string | null): Loaded<T> {
  const [got, setGot] = useState<{ key: string | null; value: T | null } | null>(null);
  useEffect(() => {
    if (!key) return;
    let live = true;
    void cache.load(key).then((value) => {
      if (live) setGot({ key, value });
    });
    return () => {
      live = false;
    };
  }, [cache, key]);
  if (!key) return { state: "idle" };
  const have = cache.peek(key);
  if (have !== undefined) return { state: "done", value: have };
  if (got && got.key === key) return { state: "done", value: got.value };
  return { state: "loading" };
}
