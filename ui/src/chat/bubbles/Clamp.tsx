// The parts every text bubble shares: a content box clamped at a fixed
// height with a fade, measured again whenever its size changes, and the
// handle that lets the user widen or narrow the bubble.

import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject } from "react";
import { CLAMP_PX, FADE_PX, isOverflowing, resizedWidth } from "./rules";

// Full height of the box's content, kept current by a size observer.
export function useFullHeight(ref: RefObject<HTMLElement | null>): number {
  const [h, setH] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setH(el.scrollHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return h;
}

export function ClampBox({
  expanded,
  children,
  onHeight,
  className,
}: {
  expanded: boolean;
  children: ReactNode;
  onHeight: (h: number) => void;
  className?: string;
}) {
  const inner = useRef<HTMLDivElement>(null);
  const full = useFullHeight(inner);
  useEffect(() => onHeight(full), [full, onHeight]);
  const clamped = isOverflowing(full) && !expanded;
  return (
    <div
      className={`clamp-box${clamped ? " clamped" : ""}${className ? ` ${className}` : ""}`}
      style={clamped ? { maxHeight: CLAMP_PX } : undefined}
      data-clamped={clamped ? "1" : undefined}
    >
      <div ref={inner} className="clamp-inner">
        {children}
      </div>
      {clamped && <div className="clamp-fade" style={{ height: FADE_PX }} aria-hidden />}
    </div>
  );
}

// The drag handle on the bubble's inner edge; reports widths while dragged
// and whether a drag is going on.
export function ResizeHandle({
  outgoing,
  target,
  onWidth,
  onResizing,
}: {
  outgoing: boolean;
  target: RefObject<HTMLElement | null>;
  onWidth: (w: number) => void;
  onResizing: (on: boolean) => void;
}) {
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = target.current;
    if (!el || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = el.getBoundingClientRect().width;
    const row = el.closest(".msg-row") ?? el.parentElement;
    const rowWidth = row ? row.getBoundingClientRect().width : startWidth / 0.8;
    const handle = e.currentTarget;
    handle.setPointerCapture?.(e.pointerId);
    onResizing(true);
    const move = (ev: PointerEvent) => onWidth(resizedWidth(startWidth, ev.clientX - startX, outgoing, rowWidth));
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      onResizing(false);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  };
  return (
    <div
      className={`bubble-resize ${outgoing ? "left" : "right"}`}
      data-testid="bubble-resize"
      onPointerDown={onPointerDown}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      aria-hidden
    />
  );
}
