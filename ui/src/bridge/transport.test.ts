import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CONNECTION_LOST,
  LISTEN_CMD,
  TRANSPORT_CLOSED,
  UNLISTEN_CMD,
  bridgeUrl,
  createTransport,
  windowLabel,
  type SocketLike,
  type Transport,
  type TransportOptions,
} from "./transport";
import { settle } from "../test/helpers";

// A socket the test opens, feeds and drops by hand.
class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: SocketLike["onopen"] = null;
  onclose: SocketLike["onclose"] = null;
  onerror: SocketLike["onerror"] = null;
  onmessage: SocketLike["onmessage"] = null;
  sent: string[] = [];
  closedByClient = false;

  constructor(readonly url: string) {}

  send(data: string) {
    if (this.readyState !== 1) throw new Error("send on a socket that is not open");
    this.sent.push(data);
  }
  close() {
    this.closedByClient = true;
    this.readyState = 3;
  }

  // Test side.
  open() {
    this.readyState = 1;
    this.onopen?.(undefined as never);
  }
  receive(frame: unknown) {
    const data = typeof frame === "string" ? frame : JSON.stringify(frame);
    this.onmessage?.({ data } as MessageEvent);
  }
  drop() {
    this.readyState = 3;
    this.onerror?.(undefined as never);
    this.onclose?.(undefined as never);
  }
  frames(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s) as Record<string, unknown>);
  }
  calls(cmd: string) {
    return this.frames().filter((f) => f.cmd === cmd);
  }
}

let sockets: FakeSocket[];
let transport: Transport | null;

function start(extra: Partial<TransportOptions> = {}) {
  transport = createTransport({
    url: "ws://127.0.0.1:4000/bridge?window=main",
    connect: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    ...extra,
  });
  return transport;
}

const last = () => sockets[sockets.length - 1];

// Lets promise callbacks run.

beforeEach(() => {
  sockets = [];
  transport = null;
});
afterEach(() => {
  transport?.close();
  vi.useRealTimers();
});

describe("calls", () => {
  it("sends call frames with increasing ids and resolves with the value", async () => {
    const t = start();
    last().open();
    const a = t.call("get_config");
    const b = t.call("set_name", { name: "澈舟", n: 2 });
    expect(last().frames()).toEqual([
      { type: "call", id: 1, cmd: "get_config", args: {} },
      { type: "call", id: 2, cmd: "set_name", args: { name: "澈舟", n: 2 } },
    ]);
    // Answers may come in any order.
    last().receive({ type: "result", id: 2, ok: true, value: null });
    last().receive({ type: "result", id: 1, ok: true, value: { port: 47811 } });
    await expect(a).resolves.toEqual({ port: 47811 });
    await expect(b).resolves.toBeNull();
  });

  it("rejects with the error as the core sent it", async () => {
    const t = start();
    last().open();
    const text = t.call("get_config");
    const structured = t.call("other");
    last().receive({ type: "result", id: 1, ok: false, error: "missing field `id`" });
    last().receive({ type: "result", id: 2, ok: false, error: { kind: "io" } });
    await expect(text).rejects.toBe("missing field `id`");
    await expect(structured).rejects.toEqual({ kind: "io" });
  });

  it("queues calls made before the socket opens and sends them in order", async () => {
    const t = start();
    const a = t.call("first");
    const b = t.call("second", { x: 1 });
    expect(last().sent).toEqual([]);
    last().open();
    expect(last().frames().map((f) => [f.id, f.cmd])).toEqual([
      [1, "first"],
      [2, "second"],
    ]);
    last().receive({ type: "result", id: 1, ok: true, value: 1 });
    last().receive({ type: "result", id: 2, ok: true, value: 2 });
    await expect(Promise.all([a, b])).resolves.toEqual([1, 2]);
  });

  it("ignores frames that are not answers to its calls", async () => {
    const t = start();
    last().open();
    const a = t.call("get_config");
    for (const junk of [
      "not json",
      "null",
      "[1,2]",
      { type: "result", id: 99, ok: true, value: "stray" },
      { type: "result", id: "1", ok: true, value: "string id" },
      { type: "other", id: 1 },
    ]) {
      last().receive(junk);
    }
    let done = false;
    void a.then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    last().receive({ type: "result", id: 1, ok: true, value: "real" });
    await expect(a).resolves.toBe("real");
  });

  it("rejects calls in flight when the connection drops, keeps later ones for the next", async () => {
    vi.useFakeTimers();
    const t = start({ retryInitialMs: 100 });
    last().open();
    const lost = t.call("slow");
    last().drop();
    await expect(lost).rejects.toBe(CONNECTION_LOST);
    const later = t.call("after");
    vi.advanceTimersByTime(100);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().frames()).toEqual([{ type: "call", id: 2, cmd: "after", args: {} }]);
    last().receive({ type: "result", id: 2, ok: true, value: "ok" });
    await expect(later).resolves.toBe("ok");
  });

  it("close rejects everything outstanding and refuses new calls", async () => {
    const t = start();
    const queued = t.call("queued");
    t.close();
    expect(sockets[0].closedByClient).toBe(true);
    await expect(queued).rejects.toBe(TRANSPORT_CLOSED);
    await expect(t.call("late")).rejects.toBe(TRANSPORT_CLOSED);
  });
});

describe("events", () => {
  it("subscribes once per event name and delivers payloads to every handler", () => {
    const t = start();
    last().open();
    const seen: unknown[] = [];
    t.listen("lan-event", (p) => seen.push(["a", p]));
    t.listen("lan-event", (p) => seen.push(["b", p]));
    t.listen("other", () => seen.push("other"));
    expect(last().calls(LISTEN_CMD).map((f) => f.args)).toEqual([{ event: "lan-event" }, { event: "other" }]);
    last().receive({ type: "event", event: "lan-event", payload: { event: "chat-message", payload: { text: "hi" } } });
    last().receive({ type: "event", event: "unheard", payload: 1 });
    expect(seen).toEqual([
      ["a", { event: "chat-message", payload: { text: "hi" } }],
      ["b", { event: "chat-message", payload: { text: "hi" } }],
    ]);
  });

  it("subscribes on open, before queued calls, and again on every new connection", () => {
    vi.useFakeTimers();
    const t = start({ retryInitialMs: 10 });
    t.call("probe_emit").catch(() => {});
    t.listen("lan-event", () => {});
    last().open();
    expect(last().frames().map((f) => f.cmd)).toEqual([LISTEN_CMD, "probe_emit"]);
    last().drop();
    vi.advanceTimersByTime(10);
    last().open();
    expect(last().calls(LISTEN_CMD).map((f) => f.args)).toEqual([{ event: "lan-event" }]);
  });

  it("unsubscribes when the last handler of a name goes, and only then", () => {
    const t = start();
    last().open();
    const seen: string[] = [];
    const offA = t.listen("lan-event", () => seen.push("a"));
    const offB = t.listen("lan-event", () => seen.push("b"));
    offA();
    offA();
    expect(last().calls(UNLISTEN_CMD)).toEqual([]);
    last().receive({ type: "event", event: "lan-event", payload: null });
    offB();
    expect(last().calls(UNLISTEN_CMD).map((f) => f.args)).toEqual([{ event: "lan-event" }]);
    last().receive({ type: "event", event: "lan-event", payload: null });
    expect(seen).toEqual(["b"]);
    // A new handler subscribes afresh.
    t.listen("lan-event", () => {});
    expect(last().calls(LISTEN_CMD)).toHaveLength(2);
  });

  it("keeps delivering to the other handlers when one throws", () => {
    const t = start();
    last().open();
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    t.listen("lan-event", () => {
      throw new Error("broken");
    });
    t.listen("lan-event", (p) => seen.push(p));
    last().receive({ type: "event", event: "lan-event", payload: 7 });
    expect(seen).toEqual([7]);
    expect(spy).toHaveBeenCalledOnce();
    spy.mockRestore();
  });
});

describe("reconnect", () => {
  it("backs off while the server is away and resets after a good connection", () => {
    vi.useFakeTimers();
    const states: string[] = [];
    start({ retryInitialMs: 100, retryMaxMs: 400, onState: (s) => states.push(s) });
    const opensAfter = (ms: number) => {
      const before = sockets.length;
      vi.advanceTimersByTime(ms - 1);
      expect(sockets.length).toBe(before);
      vi.advanceTimersByTime(1);
      expect(sockets.length).toBe(before + 1);
    };
    last().drop();
    opensAfter(100);
    last().drop();
    opensAfter(200);
    last().drop();
    opensAfter(400);
    last().drop();
    opensAfter(400); // capped
    last().open();
    last().drop();
    opensAfter(100);
    expect(states.slice(0, 3)).toEqual(["connecting", "closed", "connecting"]);
    expect(states).toContain("open");
  });

  it("stops reconnecting once closed", () => {
    vi.useFakeTimers();
    const t = start({ retryInitialMs: 10 });
    last().drop();
    t.close();
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(1);
  });
});

describe("bridge address", () => {
  it.each([
    [{ protocol: "http:", host: "127.0.0.1:4000", search: "?token=ab&window=main" }, "ws://127.0.0.1:4000/bridge?window=main"],
    [{ protocol: "http:", host: "localhost:4000", search: "" }, "ws://localhost:4000/bridge?window=main"],
    [{ protocol: "http:", host: "127.0.0.1:4000", search: "?window=screenshot%20a&x=1" }, "ws://127.0.0.1:4000/bridge?window=screenshot%20a"],
    [{ protocol: "http:", host: "127.0.0.1:4000", search: "?window=" }, "ws://127.0.0.1:4000/bridge?window=main"],
    [{ protocol: "http:", host: "127.0.0.1:4000", search: "?window=a%26b%3D1" }, "ws://127.0.0.1:4000/bridge?window=a%26b%3D1"],
  ])("%o -> %s", (loc, url) => {
    expect(bridgeUrl(loc)).toBe(url);
  });

  it("takes the window label from the query, main by default", () => {
    expect(windowLabel("?window=note")).toBe("note");
    expect(windowLabel("?token=x")).toBe("main");
  });
});
