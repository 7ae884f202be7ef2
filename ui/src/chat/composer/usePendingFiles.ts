// The composer's pending files: what was picked, pasted, dropped or
// captured for the open device, and how many of those are still being
// prepared. Answers that come after the device changed add nothing.

import { useCallback, useEffect, useRef, useState } from "react";
import type { Translate } from "../../lib/i18n";
import { errorText } from "../../lib/format";
import {
  appendEntries,
  attachmentPlan,
  buildEntries,
  collectAttachment,
  readAsDataUrl,
  runAttachment,
  type PendingEntry,
  type TransferLike,
} from "./pending";

export interface ComposerDropRequest {
  id: number;
  peerId: string;
  paths: string[];
}

export interface PendingBridge {
  inspectFiles: (paths: string[]) => Promise<unknown[]>;
  saveClipboardImage: (dataUrl: string) => Promise<string>;
  clipboardFiles: () => Promise<unknown>;
}

export function usePendingFiles(o: {
  device: string;
  bridge: PendingBridge;
  toast: (text: string) => void;
  t: Translate;
  dropRequest?: ComposerDropRequest | null;
  capture?: { id: number; path: string } | null;
}) {
  const { device, bridge, toast, t, dropRequest, capture } = o;
  const [pending, setPending] = useState<PendingEntry[]>([]);
  // Follows every change at once: two answers in a row both see the first.
  const pendingRef = useRef(pending);
  const [preparing, setPreparing] = useState(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const replace = useCallback((next: PendingEntry[]) => {
    pendingRef.current = next;
    setPending(next);
  }, []);
  const begin = useCallback(() => setPreparing((n) => n + 1), []);
  const end = useCallback(() => {
    if (alive.current) setPreparing((n) => Math.max(0, n - 1));
  }, []);

  // Paths become entries for `forDevice`. Answers how many were added.
  const addPaths = useCallback(
    async (paths: string[], forDevice: string): Promise<number> => {
      const have = new Set(pendingRef.current.map((e) => e.path));
      const entries = await buildEntries(paths, have, bridge.inspectFiles);
      if (!alive.current || forDevice !== device || entries.length === 0) return 0;
      const next = appendEntries(pendingRef.current, entries);
      const added = next.length - pendingRef.current.length;
      replace(next);
      return added;
    },
    [device, bridge, replace],
  );

  // Pasted or dropped data: pictures, files dragged from the stream, or the
  // clipboard's file list. Answers whether it was taken.
  const attach = useCallback(
    (data: TransferLike, prevent: () => void): boolean => {
      const a = collectAttachment(data);
      const plan = attachmentPlan(a);
      if (plan === "none") return false;
      prevent();
      const started = device;
      begin();
      void runAttachment(plan, a, {
        readDataUrl: readAsDataUrl,
        saveClipboardImage: bridge.saveClipboardImage,
        clipboardFiles: bridge.clipboardFiles,
        addPaths: async (paths) => void (await addPaths(paths, started)),
        toast,
        t,
        errorText,
      }).finally(end);
      return true;
    },
    [device, bridge, begin, end, addPaths, toast, t],
  );

  // Drop requests and screenshots of the shell, each taken once.
  // A screenshot that came before this composer opened is not its own.
  const [openedWith] = useState(() => capture?.id ?? 0);
  const taken = useRef<{ drop: number; capture: number }>({ drop: 0, capture: openedWith });
  useEffect(() => {
    if (!dropRequest || dropRequest.id === taken.current.drop || dropRequest.peerId !== device) return;
    taken.current.drop = dropRequest.id;
    begin();
    void addPaths(dropRequest.paths, device)
      .then((n) => {
        if (n > 0) toast(t("chat.filesAdded", { count: n }));
      })
      .finally(end);
  }, [dropRequest, device, addPaths, begin, end, toast, t]);
  useEffect(() => {
    if (!capture || capture.id === taken.current.capture) return;
    taken.current.capture = capture.id;
    begin();
    void addPaths([capture.path], device).finally(end);
  }, [capture, device, addPaths, begin, end]);

  return {
    pending,
    preparing: preparing > 0,
    begin,
    end,
    isAlive: () => alive.current,
    addPaths,
    attach,
    current: () => pendingRef.current,
    remove: (path: string) => replace(pendingRef.current.filter((e) => e.path !== path)),
    clear: () => replace([]),
  };
}
