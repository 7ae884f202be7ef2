// The files of a batch as its dialog shows them: the card's files first,
// then page after page from the core; opening the dialog again, or for
// another batch, starts over.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ChatMessage } from "../../bridge/types";
import type { BatchEntry } from "./grouping";

export const DIALOG_PAGE = 24;

export interface BatchPage {
  files: ChatMessage[];
  missing: string[];
  total: number | null;
  hasMore: boolean;
}

export function parseBatchPage(raw: unknown): BatchPage {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const files = Array.isArray(r.files) ? (r.files as ChatMessage[]).filter((f) => f && typeof f.id === "string") : [];
  const metas = Array.isArray(r.metas) ? r.metas : [];
  const missing: string[] = [];
  for (const m of metas) {
    const meta = m as { path?: unknown; exists?: unknown } | null;
    if (meta && typeof meta.path === "string" && meta.path && meta.exists === false) missing.push(meta.path);
  }
  return { files, missing, total: typeof r.total === "number" ? r.total : null, hasMore: r.hasMore !== false };
}

export type LoadBatchPage = (batchId: string, offset: number, limit: number) => Promise<unknown>;

interface Pages {
  files: ChatMessage[];
  missing: ReadonlySet<string>;
  total: number;
  exhausted: boolean;
  // Where the core's pages start: after the card's files.
  start: number;
}

export function useBatchPages(open: boolean, entry: BatchEntry, cardMissing: ReadonlySet<string>, loadPage: LoadBatchPage) {
  const { batchId } = entry;
  const [pages, setPages] = useState<Pages>({ files: [], missing: new Set(), total: 0, exhausted: false, start: 0 });
  const loading = useRef(false);
  const offset = useRef(0);
  const generation = useRef(0);

  // Opening, or another batch, starts again from the card's files.
  const openFor = open ? batchId : null;
  const [startedFor, setStartedFor] = useState<string | null>(null);
  if (openFor !== startedFor) {
    setStartedFor(openFor);
    if (openFor !== null)
      setPages({ files: entry.previewFiles, missing: new Set(cardMissing), total: entry.total, exhausted: false, start: entry.previewFiles.length });
  }
  useEffect(() => {
    if (!open) return;
    generation.current += 1;
    loading.current = false;
    offset.current = pages.start;
  }, [open, batchId, pages.start]);

  // The card's files are live; the dialog shows their newest state.
  const shown = useMemo(() => {
    const live = new Map(entry.previewFiles.map((m) => [m.id, m]));
    return pages.files.map((m) => live.get(m.id) ?? m);
  }, [pages.files, entry.previewFiles]);

  const canLoad = open && !pages.exhausted && shown.length < pages.total;
  const loadMore = useCallback(() => {
    if (!canLoad || loading.current) return;
    loading.current = true;
    const gen = generation.current;
    loadPage(batchId, offset.current, DIALOG_PAGE)
      .then((raw) => {
        if (gen !== generation.current) return;
        const page = parseBatchPage(raw);
        offset.current += page.files.length;
        setPages((cur) => {
          const have = new Set(cur.files.map((m) => m.id));
          const fresh = page.files.filter((f) => !have.has(f.id));
          return {
            ...cur,
            files: fresh.length ? [...cur.files, ...fresh] : cur.files,
            missing: page.missing.length ? new Set([...cur.missing, ...page.missing]) : cur.missing,
            total: page.total !== null ? page.total : cur.total,
            // An empty page means the core has nothing more, whatever the count says.
            exhausted: cur.exhausted || page.files.length === 0 || !page.hasMore,
          };
        });
      })
      .catch(() => {})
      .finally(() => {
        if (gen === generation.current) loading.current = false;
      });
  }, [canLoad, batchId, loadPage]);

  return {
    shown,
    missing: pages.missing,
    total: pages.total,
    canLoad,
    loadMore,
    // What the dialog changed itself, before the core's events say so.
    dropLocal: (id: string) => setPages((cur) => ({ ...cur, files: cur.files.filter((m) => m.id !== id), total: Math.max(0, cur.total - 1) })),
    patchLocal: (id: string, patch: Partial<ChatMessage>) =>
      setPages((cur) => ({ ...cur, files: cur.files.map((m) => (m.id === id ? { ...m, ...patch } : m)) })),
  };
}
