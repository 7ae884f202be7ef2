// The composer's height: kept within the window's maximum, dragged by the
// top edge, reset by a double click; a height the user set is stored.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { COMPOSER_HEIGHT_KEY, readComposerHeight, writePref } from "../../lib/prefs";
import { pageStorage } from "../../lib/storage";
import { dragHeight, fitHeight, resetHeight } from "./composerRules";

const innerHeight = () => (typeof window === "undefined" ? 740 : window.innerHeight);

function storeHeight(h: number) {
  writePref(pageStorage(), COMPOSER_HEIGHT_KEY, String(Math.round(h)));
}

export function useComposerHeight() {
  const [height, setHeight] = useState(() => fitHeight(readComposerHeight(pageStorage()), innerHeight()));
  useEffect(() => {
    const onResize = () => setHeight((h) => fitHeight(h, innerHeight()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const resizing = useRef<{ h: number; y: number } | null>(null);
  useEffect(() => () => document.body.classList.remove("composer-resizing"), []);

  const onEnd = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = resizing.current;
    if (!r) return;
    resizing.current = null;
    document.body.classList.remove("composer-resizing");
    const h = dragHeight(r.h, r.y, e.clientY, innerHeight());
    setHeight(h);
    storeHeight(h);
  };
  const handle = {
    onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => {
      if (e.button !== 0) return;
      e.preventDefault();
      resizing.current = { h: height, y: e.clientY };
      e.currentTarget.setPointerCapture?.(e.pointerId);
      document.body.classList.add("composer-resizing");
    },
    onPointerMove: (e: ReactPointerEvent<HTMLDivElement>) => {
      const r = resizing.current;
      if (r) setHeight(dragHeight(r.h, r.y, e.clientY, innerHeight()));
    },
    onPointerUp: onEnd,
    onPointerCancel: onEnd,
    onDoubleClick: () => {
      const h = resetHeight(innerHeight());
      setHeight(h);
      storeHeight(h);
    },
  };
  return { height, handle };
}

export type ResizeHandle = ReturnType<typeof useComposerHeight>["handle"];
