// The main window's size and first show: the saved size first, then shown
// and focused; every settled resize is stored.

import { useEffect } from "react";
import type { ShellApi } from "../bridge/shellApi";
import { readWindowSize, WINDOW_SIZE_KEY, writeJson } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import { RESIZE_SETTLE_MS, sizeToApply, sizeToStore } from "./windowSize";

export function useMainWindow(win: Pick<ShellApi["window"], "setSize" | "show" | "setFocus" | "innerSize">) {
  useEffect(() => {
    const storage = pageStorage();
    let alive = true;
    (async () => {
      const size = sizeToApply(readWindowSize(storage));
      if (size) await win.setSize(size).catch(() => {});
      if (!alive) return;
      await win.show().catch(() => {});
      await win.setFocus().catch(() => {});
    })();

    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(async () => {
        timer = null;
        let size: { width: number; height: number } | null;
        try {
          size = await win.innerSize();
        } catch {
          const ratio = window.devicePixelRatio || 1;
          size = { width: window.innerWidth * ratio, height: window.innerHeight * ratio };
        }
        const keep = sizeToStore(size);
        if (keep) writeJson(storage, WINDOW_SIZE_KEY, keep);
      }, RESIZE_SETTLE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      alive = false;
      window.removeEventListener("resize", onResize);
      if (timer) clearTimeout(timer);
    };
  }, [win]);
}
