// Files dropped on the window from other programs: at once to a device, or
// into the open conversation's pending files. The shell reports the points in
// physical screen pixels.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Subscriptions } from "../bridge/subscriptions";
import { createLanDispatcher, type Point } from "../bridge/lanEvents";
import { selfDragRef } from "../chat/transfer/fileActions";

export const COMPOSER_ZONE_PX = 280;

export interface DropRequest {
  id: number;
  peerId: string;
  paths: string[];
}

export interface DragState {
  dragOverComposer: boolean;
  dragOverPeerId: string | null;
  dragOverSection: string | null;
  dragOverSidebar: boolean;
}

export const NO_DRAG: DragState = { dragOverComposer: false, dragOverPeerId: null, dragOverSection: null, dragOverSidebar: false };

export interface WindowGeometry {
  devicePixelRatio: number;
  screenX: number;
  screenY: number;
  innerHeight: number;
}

export interface PointTarget {
  peerId: string | null;
  section: string | null;
  inSidebar: boolean;
}

// The self-drag flag of the file actions: set while files dragged out of this
// window are on their way, so a drop of them back is not a new arrival.
export { selfDragRef };

const finite = (n: number, fallback: number) => (Number.isFinite(n) ? n : fallback);

export function toWindowPoint(p: Point, g: WindowGeometry): Point {
  const ratio = finite(g.devicePixelRatio, 1) > 0 ? finite(g.devicePixelRatio, 1) : 1;
  return { x: p.x / ratio - finite(g.screenX, 0), y: p.y / ratio - finite(g.screenY, 0) };
}

export const inComposerZone = (pt: Point, g: WindowGeometry) => pt.y >= g.innerHeight - COMPOSER_ZONE_PX;

export function targetAt(doc: Document, pt: Point): PointTarget {
  const el = typeof doc.elementFromPoint === "function" ? doc.elementFromPoint(pt.x, pt.y) : null;
  if (!el) return { peerId: null, section: null, inSidebar: false };
  const row = el.closest("[data-drop-peer-id]");
  const section = el.closest("[data-drag-section]");
  return {
    peerId: row?.getAttribute("data-drop-peer-id") || null,
    section: section?.getAttribute("data-drag-section") || null,
    inSidebar: el.closest(".sidebar") !== null,
  };
}

export interface DropRoutingDeps {
  openPeerId: () => string | null;
  sendFilesTo: (peerId: string, paths: string[]) => void;
  requestDrop: (peerId: string, paths: string[]) => void;
  openChatFirst: () => void;
  geometry: () => WindowGeometry;
  targetAt: (pt: Point) => PointTarget;
  selfDrag: { current: boolean };
  onState: (s: DragState) => void;
}

export function createDropRouting(deps: DropRoutingDeps) {
  let remembered: string | null = null;

  function locate(at: Point) {
    const g = deps.geometry();
    const pt = toWindowPoint(at, g);
    return { pt, zone: inComposerZone(pt, g), target: deps.targetAt(pt) };
  }

  function handleDragOver(at: Point) {
    const { zone, target } = locate(at);
    remembered = target.peerId;
    deps.onState({
      dragOverComposer: zone,
      dragOverPeerId: target.peerId,
      dragOverSection: target.section,
      dragOverSidebar: target.inSidebar,
    });
  }

  function handleDrop(paths: string[], at: Point) {
    if (paths.length === 0) return;
    const { zone, target } = locate(at);
    const to = remembered ?? target.peerId;
    const open = deps.openPeerId();
    if (to) deps.sendFilesTo(to, paths);
    else if (deps.selfDrag.current) {
      // Files of this window came back: only the composer takes them.
      if (zone) {
        if (!open) deps.openChatFirst();
        else deps.requestDrop(open, paths);
      }
    } else if (!open) deps.openChatFirst();
    else if (zone) deps.requestDrop(open, paths);
    else deps.sendFilesTo(open, paths);
    resetDragState();
  }

  function handleNativeDragEnd() {
    deps.selfDrag.current = false;
  }

  function resetDragState() {
    remembered = null;
    deps.onState(NO_DRAG);
  }

  return { handleDragOver, handleDrop, handleNativeDragEnd, resetDragState };
}

export type DropRouting = ReturnType<typeof createDropRouting>;

export interface UseDropRoutingOptions {
  subscriptions: Subscriptions;
  openPeerId: string | null;
  sendFilesTo: (peerId: string, paths: string[]) => void;
  openChatFirst: () => void;
}

function windowGeometry(): WindowGeometry {
  return {
    devicePixelRatio: window.devicePixelRatio || 1,
    screenX: typeof window.screenX === "number" ? window.screenX : 0,
    screenY: typeof window.screenY === "number" ? window.screenY : 0,
    innerHeight: window.innerHeight,
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The main shell's drop routing: the drag state, the drop request for the
// composer, and screenshots that arrive for the composer.
export function useDropRouting(opts: UseDropRoutingOptions) {
  const [drag, setDrag] = useState<DragState>(NO_DRAG);
  const [dropRequest, setDropRequest] = useState<DropRequest | null>(null);
  const [capture, setCapture] = useState<{ id: number; path: string } | null>(null);
  const serial = useRef(0);
  const captureSerial = useRef(0);
  const latest = useRef(opts);
  useLayoutEffect(() => {
    latest.current = opts;
  });

  const { subscriptions } = opts;
  useEffect(() => {
    // Made with the subscriptions; it reads the newest options at call time.
    const routing = createDropRouting({
      openPeerId: () => latest.current.openPeerId,
      sendFilesTo: (peerId, paths) => latest.current.sendFilesTo(peerId, paths),
      requestDrop: (peerId, paths) => {
        serial.current += 1;
        setDropRequest({ id: serial.current, peerId, paths });
      },
      openChatFirst: () => latest.current.openChatFirst(),
      geometry: windowGeometry,
      targetAt: (pt) => targetAt(document, pt),
      selfDrag: selfDragRef,
      onState: (s) =>
        setDrag((cur) =>
          cur.dragOverComposer === s.dragOverComposer &&
          cur.dragOverPeerId === s.dragOverPeerId &&
          cur.dragOverSection === s.dragOverSection &&
          cur.dragOverSidebar === s.dragOverSidebar
            ? cur
            : s,
        ),
    });
    // Only the drag kinds of "lan-event" are taken here; the root state's
    // dispatcher routes the rest.
    const dispatcher = createLanDispatcher({
      callbacks: () => ({
        onExternalDragOver: routing.handleDragOver,
        onExternalDrop: routing.handleDrop,
        onNativeDragEnd: routing.handleNativeDragEnd,
        onDragging: (on) => {
          if (!on) routing.resetDragState();
        },
      }),
      shouldSound: () => false,
      playSound: () => {},
    });
    let removers: (() => void)[] = [];
    let down = false;
    const keep = (p: Promise<() => void>) =>
      p.then(
        (r) => (down ? r() : removers.push(r)),
        () => {},
      );
    keep(
      subscriptions.subscribe("lan-event", (ev) => {
        const inner = ev?.payload;
        if (!isObject(inner) || typeof inner.event !== "string") return;
        if (inner.event.includes("drag") || inner.event === "external-drop") dispatcher.handle(ev);
      }),
    );
    keep(
      subscriptions.subscribe("screenshot-captured", (ev) => {
        const p = ev?.payload;
        const path = isObject(p) && typeof p.path === "string" ? p.path : typeof p === "string" ? p : "";
        if (!path) return;
        captureSerial.current += 1;
        setCapture({ id: captureSerial.current, path });
      }),
    );
    return () => {
      down = true;
      dispatcher.dispose();
      for (const r of removers) r();
      removers = [];
    };
  }, [subscriptions]);

  // Opening or closing a conversation drops a request nobody took.
  const [requestFor, setRequestFor] = useState(opts.openPeerId);
  if (requestFor !== opts.openPeerId) {
    setRequestFor(opts.openPeerId);
    setDropRequest(null);
  }

  const clearDropRequest = useCallback(() => setDropRequest(null), []);

  return { ...drag, drag, dropRequest, clearDropRequest, capture };
}
