// The bridge to the core: one WebSocket per page, JSON frames.
//   call:   {"type":"call","id":7,"cmd":"get_config","args":{}}
//   answer: {"type":"result","id":7,"ok":true,"value":…} | {…,"ok":false,"error":"…"}
//   event:  {"type":"event","event":"lan-event","payload":{…}}
// The server only delivers events a connection has asked for, so every event
// name with a handler is subscribed once on each connection.
//
// This module never touches `window`: the URL and the WebSocket constructor
// are passed in, so tests can drive it with a fake socket.

export type ConnectionState = "connecting" | "open" | "closed";

export type EventHandler = (payload: unknown, event: string) => void;

export interface Transport {
  // Resolves with the command's value; rejects with its error (the error
  // text, as the core sends it).
  call<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  // Returns a function that removes the handler.
  listen(event: string, handler: EventHandler): () => void;
  state(): ConnectionState;
  // Closes the socket for good; pending and queued calls are rejected.
  close(): void;
}

// The parts of a WebSocket the transport uses.
export interface SocketLike {
  readonly readyState: number;
  onopen: ((ev: never) => void) | null;
  onclose: ((ev: never) => void) | null;
  onerror: ((ev: never) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

export interface TransportOptions {
  url: string;
  connect: SocketFactory;
  // Reconnect delays: the first, then doubled up to the cap.
  retryInitialMs?: number;
  retryMaxMs?: number;
  onState?: (state: ConnectionState) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export const LISTEN_CMD = "plugin:event|listen";
export const UNLISTEN_CMD = "plugin:event|unlisten";
export const CONNECTION_LOST = "bridge connection lost";
export const TRANSPORT_CLOSED = "bridge closed";

const OPEN = 1;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export function bridgeUrl(loc: { protocol: string; host: string; search: string }): string {
  const label = windowLabel(loc.search);
  const scheme = loc.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${loc.host}/bridge?window=${encodeURIComponent(label)}`;
}

export function windowLabel(search: string): string {
  const label = new URLSearchParams(search).get("window");
  return label ? label : "main";
}

export function createTransport(options: TransportOptions): Transport {
  const retryInitial = options.retryInitialMs ?? 250;
  const retryMax = options.retryMaxMs ?? 5000;
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  let socket: SocketLike | null = null;
  let current: ConnectionState = "closed";
  let closed = false;
  let retryDelay = retryInitial;
  let retryTimer: unknown = null;
  let nextId = 1;
  // Frames of calls made while no socket was open, in call order.
  let outbox: { id: number; frame: string }[] = [];
  // Calls sent on the current socket and not yet answered.
  const inflight = new Map<number, Pending>();
  // Calls not yet answered, sent or queued.
  const pending = new Map<number, Pending>();
  const handlers = new Map<string, Set<EventHandler>>();
  // Event names subscribed on the current socket.
  let subscribed = new Set<string>();

  function setState(next: ConnectionState) {
    if (next === current) return;
    current = next;
    options.onState?.(next);
  }

  function frameFor(id: number, cmd: string, args: Record<string, unknown>): string {
    return JSON.stringify({ type: "call", id, cmd, args });
  }

  // Fire-and-forget call used for subscriptions: its answer is not awaited.
  function sendControl(cmd: string, event: string) {
    if (!socket || socket.readyState !== OPEN) return;
    const id = nextId++;
    socket.send(frameFor(id, cmd, { event }));
  }

  function subscribe(event: string) {
    if (subscribed.has(event) || !socket || socket.readyState !== OPEN) return;
    subscribed.add(event);
    sendControl(LISTEN_CMD, event);
  }

  function open() {
    if (closed) return;
    setState("connecting");
    let ws: SocketLike;
    try {
      ws = options.connect(options.url);
    } catch {
      scheduleRetry();
      return;
    }
    socket = ws;
    subscribed = new Set();
    ws.onopen = () => {
      if (socket !== ws) return;
      retryDelay = retryInitial;
      setState("open");
      // Subscriptions first, so a queued call cannot trigger an event this
      // page would then miss.
      for (const event of handlers.keys()) subscribe(event);
      const queued = outbox;
      outbox = [];
      for (const { id, frame } of queued) {
        const p = pending.get(id);
        if (!p) continue;
        inflight.set(id, p);
        ws.send(frame);
      }
    };
    ws.onmessage = (ev) => {
      if (socket !== ws) return;
      handleFrame(ev.data);
    };
    ws.onerror = () => {
      // A close always follows; it does the work.
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      subscribed = new Set();
      // The server forgets a connection's calls with it: no answer will come.
      for (const [id, p] of inflight) {
        pending.delete(id);
        p.reject(CONNECTION_LOST);
      }
      inflight.clear();
      if (closed) return;
      setState("closed");
      scheduleRetry();
    };
  }

  function scheduleRetry() {
    if (closed || retryTimer !== null) return;
    setState("closed");
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, retryMax);
    retryTimer = setTimer(() => {
      retryTimer = null;
      open();
    }, delay);
  }

  function handleFrame(data: unknown) {
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame !== "object" || frame === null) return;
    const f = frame as Record<string, unknown>;
    if (f.type === "result" && typeof f.id === "number") {
      const p = inflight.get(f.id);
      if (!p) return;
      inflight.delete(f.id);
      pending.delete(f.id);
      if (f.ok === true) p.resolve(f.value);
      else p.reject(f.error);
    } else if (f.type === "event" && typeof f.event === "string") {
      const set = handlers.get(f.event);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h(f.payload, f.event);
        } catch (err) {
          // One broken handler must not starve the others.
          console.error(`handler of ${f.event} failed`, err);
        }
      }
    }
  }

  function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (closed) {
        reject(TRANSPORT_CLOSED);
        return;
      }
      const id = nextId++;
      const p: Pending = { resolve: resolve as (v: unknown) => void, reject };
      pending.set(id, p);
      const frame = frameFor(id, cmd, args);
      if (socket && socket.readyState === OPEN) {
        inflight.set(id, p);
        socket.send(frame);
      } else {
        outbox.push({ id, frame });
      }
    });
  }

  function listen(event: string, handler: EventHandler): () => void {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    set.add(handler);
    subscribe(event);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const s = handlers.get(event);
      if (!s) return;
      s.delete(handler);
      if (s.size > 0) return;
      handlers.delete(event);
      if (subscribed.delete(event)) sendControl(UNLISTEN_CMD, event);
    };
  }

  function close() {
    if (closed) return;
    closed = true;
    if (retryTimer !== null) {
      clearTimer(retryTimer);
      retryTimer = null;
    }
    for (const p of pending.values()) p.reject(TRANSPORT_CLOSED);
    pending.clear();
    inflight.clear();
    outbox = [];
    const ws = socket;
    socket = null;
    ws?.close();
    setState("closed");
  }

  open();
  return { call, listen, state: () => current, close };
}
