// Dragging note cards to new places in the grid with the pointer: past a
// few pixels a press becomes a drag, the card under the pointer gives up
// its place, and the release commits. The click that ends a drag is eaten.

import { useCallback, useRef, useState, type PointerEvent } from "react";
import { moveTo } from "./noteRules";

// Movement below this is still a click.
export const DRAG_START_PX = 5;

export function useCardDrag(ids: readonly string[], commit: (order: string[]) => void) {
  const [order, setOrder] = useState<string[] | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const live = useRef<string[] | null>(null);
  const eatClick = useRef(false);

  const start = useCallback(
    (id: string, e: PointerEvent) => {
      if (e.button !== 0) return;
      const x0 = e.clientX;
      const y0 = e.clientY;
      let moving = false;
      const move = (ev: globalThis.PointerEvent) => {
        if (!moving) {
          if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_START_PX) return;
          moving = true;
          live.current = [...ids];
          setDragged(id);
        }
        const over = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-note-id]")?.dataset.noteId;
        if (over && live.current) {
          live.current = moveTo(live.current, id, over);
          setOrder(live.current);
        }
      };
      const end = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", end);
        window.removeEventListener("pointercancel", end);
        if (!moving) return;
        // The click of this release comes before any timer runs.
        eatClick.current = true;
        setTimeout(() => (eatClick.current = false), 0);
        const final = live.current;
        live.current = null;
        setOrder(null);
        setDragged(null);
        if (final && final.join("\n") !== ids.join("\n")) commit(final);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", end);
      window.addEventListener("pointercancel", end);
    },
    [ids, commit],
  );

  // Answers whether this click ends a drag (and must not act).
  const endsDrag = useCallback(() => {
    const was = eatClick.current;
    eatClick.current = false;
    return was;
  }, []);

  return { order, dragged, start, endsDrag };
}
