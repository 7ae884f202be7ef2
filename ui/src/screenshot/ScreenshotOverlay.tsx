// The screenshot window: the capture under a shade, the hover frame or the
// selection with its handles and size, the action bar, and the hint or
// error pill. State lives in the overlay store; this only draws and forwards.

import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type MouseEvent } from "react";
import { Check, Star, X } from "lucide-react";
import { commands, shell, subscriptions } from "../bridge/api";
import type { ShellEvent } from "../bridge/subscriptions";
import { useEvent } from "../bridge/useEvent";
import { errorText } from "../lib/format";
import { i18n, useT } from "../lib/i18nReact";
import { localFileUrl } from "../chat/tiles/localFile";
import { barPosition, createOverlay, handleCentre, HANDLE_SIZE, HANDLES, inside, scaleOf, toImageRect, type Rect } from "./overlay";
import "./overlay.css";

function pageSize() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function Box({ rect, handles, label }: { rect: Rect; handles: boolean; label?: string }) {
  return (
    <>
      <div
        className="shot-box"
        data-testid={handles ? "shot-selection" : "shot-hover"}
        style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
      >
        {label && (
          <span className="shot-size" data-testid="shot-size">
            {label}
          </span>
        )}
      </div>
      {handles &&
        HANDLES.map((h) => {
          const c = handleCentre(rect, h);
          return (
            <div
              key={h}
              className="shot-handle"
              data-handle={h}
              style={{ left: c.x - HANDLE_SIZE / 2, top: c.y - HANDLE_SIZE / 2, width: HANDLE_SIZE, height: HANDLE_SIZE }}
            />
          );
        })}
    </>
  );
}

export function ScreenshotOverlay() {
  const t = useT();
  const overlay = useMemo(
    () =>
      createOverlay({
        screenshotCapture: () => commands.screenshotCapture(),
        finishScreenshot: (rect) => commands.finishScreenshot(rect),
        favoriteScreenshot: (rect, title) => commands.favoriteScreenshot(rect, title),
        cancelScreenshot: () => commands.cancelScreenshot(),
        showWindow: async () => {
          await shell.window.show();
          await shell.window.setFocus();
        },
        page: pageSize,
        favoriteTitle: () => `${i18n.t("screenshot.favoriteTitle")} ${new Date().toLocaleString()}`,
        errorText,
        wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      }),
    [],
  );
  const s = useSyncExternalStore(overlay.store.subscribe, overlay.store.get);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => void overlay.load(), [overlay]);
  const onRefresh = useCallback((ev: ShellEvent) => overlay.refresh(ev.payload), [overlay]);
  const onHover = useCallback((ev: ShellEvent) => overlay.hover(ev.payload), [overlay]);
  useEvent(subscriptions, "screenshot-refresh", onRefresh);
  useEvent(subscriptions, "screenshot-hover", onHover);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        overlay.cancel();
      } else if (e.key === "Enter") {
        e.preventDefault();
        void overlay.finish();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [overlay]);

  const point = (e: MouseEvent) => {
    const r = root.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };
  const page = pageSize();
  const { sx, sy } = scaleOf(s.capture, page);
  const sizeLabel = s.selection
    ? (() => {
        const r = toImageRect(s.selection, sx, sy);
        return `${r.width} × ${r.height}`;
      })()
    : undefined;
  const hint = t("screenshot.hint");
  const hintLoaded = hint !== "screenshot.hint";
  const bar = s.selection ? barPosition(s.selection, page) : null;

  return (
    <div
      ref={root}
      className="shot-root"
      data-testid="screenshot-overlay"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        overlay.pointerDown(point(e));
      }}
      onPointerMove={(e) => overlay.pointerMove(point(e))}
      onPointerUp={() => overlay.pointerUp()}
      onPointerCancel={() => overlay.pointerCancel()}
      onDoubleClick={(e) => {
        if (s.selection && inside(s.selection, point(e))) void overlay.finish();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        overlay.cancel();
      }}
    >
      {s.capture && <img className="shot-image" src={localFileUrl(s.capture.path)} alt="" draggable={false} data-testid="shot-image" />}
      {s.selection ? (
        <Box rect={s.selection} handles label={sizeLabel} />
      ) : s.hover ? (
        <Box rect={s.hover} handles={false} />
      ) : (
        <div className="shot-shade" />
      )}
      {s.selection && bar && (
        <div className="shot-bar" style={{ left: bar.x, top: bar.y }} onPointerDown={(e) => e.stopPropagation()} data-testid="shot-bar">
          <button type="button" aria-label={t("common.cancel")} onClick={() => overlay.cancel()} data-testid="shot-cancel">
            <X size={18} />
          </button>
          <button
            type="button"
            aria-label={s.favorited ? t("screenshot.favorited") : t("screenshot.favorite")}
            disabled={s.favorited || s.favoriting}
            onClick={() => void overlay.favorite()}
            data-testid="shot-favorite"
          >
            <Star size={18} fill={s.favorited ? "currentColor" : "none"} />
          </button>
          <button type="button" aria-label={t("common.done")} onClick={() => void overlay.finish()} data-testid="shot-done">
            <Check size={18} />
          </button>
        </div>
      )}
      {s.error ? (
        <div className="shot-pill error" data-testid="shot-error">
          {s.error}
        </div>
      ) : (
        !s.selection &&
        hintLoaded && (
          <div className="shot-pill" data-testid="shot-hint">
            {hint}
          </div>
        )
      )}
    </div>
  );
}
