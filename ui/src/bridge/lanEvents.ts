// The "lan-event" dispatcher: unpacks the core's event channel and routes each
// kind to the state that owns it. File events are gathered for 80 ms so a
// burst of status changes reaches the conversation as one list.

import type { ShellEvent, Subscriptions } from "./subscriptions";
import type {
  ChatMessage,
  MessagesCleared,
  PeerInfo,
  PeerRef,
  TransferProgress,
  TrustRequestEvent,
  TrustResultEvent,
} from "./types";

export const FILE_EVENT_GATHER_MS = 80;

export interface Point {
  x: number;
  y: number;
}

export interface LanCallbacks {
  onPeers?: (peers: PeerInfo[]) => void;
  onIncoming?: (msg: ChatMessage) => void;
  onIncomingBatch?: (msgs: ChatMessage[]) => void;
  onRemoved?: (id: string) => void;
  onRemovedMany?: (ids: string[]) => void;
  onBatchRemoved?: (batchId: string) => void;
  onCleared?: (payload: MessagesCleared) => void;
  onTransfer?: (progress: TransferProgress) => void;
  onToast?: (text: string) => void;
  onTrustRequest?: (payload: TrustRequestEvent) => void;
  onTrustResult?: (payload: TrustResultEvent) => void;
  onTrustCancel?: (requestId: string) => void;
  onTrustRevoked?: (payload: PeerRef) => void;
  onAccessRequest?: (payload: unknown) => void;
  onAccessState?: (payload: unknown) => void;
  onAccessShared?: (payload: unknown) => void;
  onRemoteDownload?: (payload: unknown) => void;
  onSharedDownload?: (payload: unknown) => void;
  onSharedActivity?: (payload: unknown) => void;
  onExternalDragOver?: (at: Point) => void;
  onExternalDrop?: (paths: string[], at: Point) => void;
  onNativeDragEnd?: (result: string) => void;
  onDragging?: (dragging: boolean) => void;
}

export interface DispatcherOptions {
  // Always the newest callbacks of the shell.
  callbacks: () => LanCallbacks;
  // Whether an incoming "chat-message" sounds (the arrival rules), and the sound.
  shouldSound: (msg: ChatMessage) => boolean;
  playSound: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

function coord(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function createLanDispatcher(options: DispatcherOptions) {
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const buffer = new Map<string, ChatMessage>();
  let flushTimer: unknown = null;
  let dragging = false;
  let disposed = false;

  const cb = () => options.callbacks();

  function setDragging(next: boolean) {
    if (dragging === next) return;
    dragging = next;
    cb().onDragging?.(next);
  }

  function flush() {
    flushTimer = null;
    if (buffer.size === 0) return;
    const list = [...buffer.values()];
    buffer.clear();
    cb().onIncomingBatch?.(list);
  }

  function chatMessage(msg: ChatMessage) {
    if (msg.direction === "in" && options.shouldSound(msg)) options.playSound();
    if (msg.kind === "file") {
      // A newer event of the same message replaces the older one in place.
      buffer.set(msg.id, msg);
      if (flushTimer === null) flushTimer = setTimer(flush, FILE_EVENT_GATHER_MS);
      return;
    }
    cb().onIncoming?.(msg);
  }

  function route(kind: string, payload: unknown) {
    const c = cb();
    switch (kind) {
      case "peers-updated":
        if (Array.isArray(payload)) c.onPeers?.(payload as PeerInfo[]);
        return;
      case "chat-message":
        if (isObject(payload)) chatMessage(payload as unknown as ChatMessage);
        return;
      case "chat-messages":
        if (Array.isArray(payload) && payload.length > 0) c.onIncomingBatch?.(payload as ChatMessage[]);
        return;
      case "message-removed":
        if (typeof payload === "string") c.onRemoved?.(payload);
        return;
      case "messages-removed":
        if (Array.isArray(payload)) c.onRemovedMany?.(payload.filter((x): x is string => typeof x === "string"));
        return;
      case "batch-removed":
        if (typeof payload === "string") c.onBatchRemoved?.(payload);
        return;
      case "messages-cleared":
        if (isObject(payload)) c.onCleared?.(payload as unknown as MessagesCleared);
        return;
      case "transfer":
        if (isObject(payload)) c.onTransfer?.(payload as unknown as TransferProgress);
        return;
      case "notice":
        if (typeof payload === "string") c.onToast?.(payload);
        return;
      case "trust-request":
        if (isObject(payload)) c.onTrustRequest?.(payload as unknown as TrustRequestEvent);
        return;
      case "trust-result":
        if (isObject(payload)) c.onTrustResult?.(payload as unknown as TrustResultEvent);
        return;
      case "trust-cancel":
        if (typeof payload === "string") c.onTrustCancel?.(payload);
        return;
      case "trust-revoked":
        if (isObject(payload)) c.onTrustRevoked?.(payload as unknown as PeerRef);
        return;
      case "access-request":
        c.onAccessRequest?.(payload);
        return;
      case "access-state":
        c.onAccessState?.(payload);
        return;
      case "access-shared":
        c.onAccessShared?.(payload);
        return;
      case "remote-download":
        c.onRemoteDownload?.(payload);
        return;
      case "shared-download":
        c.onSharedDownload?.(payload);
        return;
      case "shared-activity":
        c.onSharedActivity?.(payload);
        return;
      case "external-drag":
        setDragging(payload === "enter");
        return;
      case "external-drag-over": {
        setDragging(true);
        const p = isObject(payload) ? payload : {};
        c.onExternalDragOver?.({ x: coord(p.x), y: coord(p.y) });
        return;
      }
      case "external-drop": {
        setDragging(false);
        const p = isObject(payload) ? payload : {};
        const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
        if (paths.length > 0) c.onExternalDrop?.(paths, { x: coord(p.x), y: coord(p.y) });
        return;
      }
      case "native-drag-end":
        setDragging(false);
        c.onNativeDragEnd?.(typeof payload === "string" ? payload : "");
        return;
      case "native-drag-log":
        if (typeof payload === "string") c.onToast?.(`[drag] ${payload}`);
        return;
      default:
        // Kinds handled elsewhere (the Explorer share) or unknown.
        return;
    }
  }

  // One "lan-event" from the shell: {event, payload: {event: kind, payload}}.
  function handle(ev: ShellEvent) {
    if (disposed) return;
    const inner = ev?.payload;
    if (!isObject(inner) || typeof inner.event !== "string" || !("payload" in inner)) return;
    route(inner.event, inner.payload);
  }

  function dispose() {
    disposed = true;
    if (flushTimer !== null) {
      clearTimer(flushTimer);
      flushTimer = null;
    }
    buffer.clear();
  }

  return { handle, dispose, dragging: () => dragging };
}

// Mounts the dispatcher on "lan-event"; answers a function that takes it down.
export function mountLanDispatcher(subs: Subscriptions, options: DispatcherOptions) {
  const dispatcher = createLanDispatcher(options);
  let remove: (() => void) | null = null;
  let down = false;
  subs.subscribe("lan-event", dispatcher.handle).then(
    (r) => {
      // Completed after the take-down: remove at once.
      if (down) r();
      else remove = r;
    },
    () => {},
  );
  return {
    dispatcher,
    unmount() {
      down = true;
      dispatcher.dispose();
      remove?.();
      remove = null;
    },
  };
}
