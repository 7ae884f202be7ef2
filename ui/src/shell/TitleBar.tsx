// The window's own title bar: a drag region with the mark and the name, and
// the minimise, pin and close-to-tray buttons.

import { Minus, Pin, PinOff, X } from "lucide-react";
import { useEffect, useSyncExternalStore, type MouseEvent } from "react";
import type { ShellApi } from "../bridge/shellApi";
import type { Pin as PinState } from "./state/pin";
import { useT } from "../lib/i18nReact";
import { Tooltip } from "../theme/kit";

export type WindowControls = Pick<
  ShellApi["window"],
  "isAlwaysOnTop" | "setAlwaysOnTop" | "toggleMaximize" | "startDragging" | "minimize" | "close"
>;

const stop = (e: MouseEvent) => e.stopPropagation();

export function TitleBar({ win, pin }: { win: WindowControls; pin: PinState }) {
  const t = useT();
  const pinned = useSyncExternalStore(pin.subscribe, () => pin.get().pinned);
  // Asked once per page load.
  useEffect(() => void pin.load(), [pin]);

  const dragStart = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) {
      win.toggleMaximize().catch(() => {});
      return;
    }
    win.startDragging().catch(() => {});
  };

  const togglePin = () => void pin.toggle();

  return (
    <header className="titlebar" data-drag-region onMouseDown={dragStart}>
      <div className="titlebar-title" data-drag-region>
        <span className="titlebar-mark" />
        <span className="titlebar-name">{t("app.name")}</span>
      </div>
      <div className="titlebar-buttons">
        <Tooltip content={t("titlebar.minimize")}>
          <button
            className="titlebar-btn"
            aria-label={t("titlebar.minimizeWindow")}
            onMouseDown={stop}
            onClick={() => win.minimize().catch(() => {})}
          >
            <Minus />
          </button>
        </Tooltip>
        <Tooltip content={t(pinned ? "titlebar.unpin" : "titlebar.pin")}>
          <button
            className={`titlebar-btn${pinned ? " pinned" : ""}`}
            aria-label={t(pinned ? "titlebar.unpinWindow" : "titlebar.pinWindow")}
            aria-pressed={pinned}
            onMouseDown={stop}
            onClick={togglePin}
          >
            {pinned ? <PinOff /> : <Pin />}
          </button>
        </Tooltip>
        <Tooltip content={t("titlebar.closeToTray")}>
          <button
            className="titlebar-btn close"
            aria-label={t("titlebar.closeToTray")}
            onMouseDown={stop}
            onClick={() => win.close().catch(() => {})}
          >
            <X />
          </button>
        </Tooltip>
      </div>
    </header>
  );
}
