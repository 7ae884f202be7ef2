import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLanDispatcher, mountLanDispatcher, type LanCallbacks } from "./lanEvents";
import { createSubscriptions, type EventCallback } from "./subscriptions";
import type { ChatMessage } from "./types";
import { testMessage } from "../test/testMessage";

function msg(over: Partial<ChatMessage>): ChatMessage {
  return testMessage({ id: "m1", peerId: "p1", text: "hi", senderTs: 0, ...over });
}

const lan = (event: string, payload: unknown) => ({ event: "lan-event", payload: { event, payload } });

function setup(overrides: Partial<LanCallbacks> = {}) {
  const log: [string, unknown][] = [];
  const callbacks: LanCallbacks = {
    onIncoming: (m) => log.push(["incoming", m.id]),
    onIncomingBatch: (list) => log.push(["batch", list.map((m) => `${m.id}:${m.status}`)]),
    onToast: (t) => log.push(["toast", t]),
    onDragging: (d) => log.push(["dragging", d]),
    onExternalDrop: (paths, at) => log.push(["drop", { paths, at }]),
    onExternalDragOver: (at) => log.push(["over", at]),
    onPeers: (p) => log.push(["peers", p.length]),
    onTrustCancel: (id) => log.push(["trust-cancel", id]),
    ...overrides,
  };
  let sounds = 0;
  const d = createLanDispatcher({
    callbacks: () => callbacks,
    shouldSound: () => true,
    playSound: () => (sounds += 1),
  });
  return { d, log, sounds: () => sounds };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("lan-event dispatcher", () => {
  it("gathers ten status events of one file into one message with the newest status", () => {
    const { d, log } = setup();
    const statuses = ["receiving", "receiving", "receiving", "paused", "receiving", "receiving", "receiving", "receiving", "receiving", "done"] as const;
    for (const s of statuses) d.handle(lan("chat-message", msg({ id: "f1", kind: "file", status: s })));
    expect(log).toEqual([]);
    vi.advanceTimersByTime(79);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(log).toEqual([["batch", ["f1:done"]]]);
  });

  it("delivers files in first-arrival order, texts at once, outgoing files too", () => {
    const { d, log } = setup();
    d.handle(lan("chat-message", msg({ id: "a", kind: "file", status: "sending", direction: "out" })));
    d.handle(lan("chat-message", msg({ id: "b", kind: "file", status: "receiving" })));
    d.handle(lan("chat-message", msg({ id: "t" })));
    d.handle(lan("chat-message", msg({ id: "a", kind: "file", status: "done", direction: "out" })));
    expect(log).toEqual([["incoming", "t"]]);
    vi.advanceTimersByTime(80);
    expect(log).toEqual([["incoming", "t"], ["batch", ["a:done", "b:receiving"]]]);
    // A later event starts a new gathering.
    d.handle(lan("chat-message", msg({ id: "c", kind: "file" })));
    vi.advanceTimersByTime(80);
    expect(log.at(-1)).toEqual(["batch", ["c:done"]]);
  });

  it("routes the drag kinds and keeps the dragging flag", () => {
    const { d, log } = setup();
    d.handle(lan("external-drag", "enter"));
    expect(d.dragging()).toBe(true);
    d.handle(lan("external-drag-over", { x: 5 }));
    d.handle(lan("external-drop", { paths: [], x: 1, y: 2 }));
    expect(d.dragging()).toBe(false);
    d.handle(lan("external-drag-over", { x: 3, y: 4 }));
    d.handle(lan("external-drop", { paths: ["/a", 7] }));
    d.handle(lan("native-drag-log", "started"));
    expect(log).toEqual([
      ["dragging", true],
      ["over", { x: 5, y: 0 }],
      ["dragging", false],
      ["dragging", true],
      ["over", { x: 3, y: 4 }],
      ["dragging", false],
      ["drop", { paths: ["/a"], at: { x: 0, y: 0 } }],
      ["toast", "[drag] started"],
    ]);
  });

  it("ignores unknown kinds, events without payload and payloads of the wrong shape", () => {
    const { d, log } = setup();
    d.handle(lan("something-new", 1));
    d.handle({ event: "lan-event", payload: { event: "notice" } });
    d.handle({ event: "lan-event", payload: null });
    d.handle(lan("peers-updated", { not: "a list" }));
    d.handle(lan("chat-messages", []));
    d.handle(lan("context-share-pick", null));
    d.handle(lan("notice", "Saved"));
    d.handle(lan("trust-cancel", "req-1"));
    expect(log).toEqual([
      ["toast", "Saved"],
      ["trust-cancel", "req-1"],
    ]);
  });

  it("asks the arrival rules for every incoming chat-message only", () => {
    const asked: string[] = [];
    let played = 0;
    const d = createLanDispatcher({
      callbacks: () => ({}),
      shouldSound: (m) => (asked.push(m.id), true),
      playSound: () => (played += 1),
    });
    d.handle(lan("chat-message", msg({ id: "in1" })));
    d.handle(lan("chat-message", msg({ id: "out1", direction: "out" })));
    d.handle(lan("chat-messages", [msg({ id: "in2" })]));
    expect(asked).toEqual(["in1"]);
    expect(played).toBe(1);
  });

  it("always calls the newest callbacks", () => {
    let cbs: LanCallbacks = { onToast: () => seen.push("old") };
    const seen: string[] = [];
    const d = createLanDispatcher({ callbacks: () => cbs, shouldSound: () => false, playSound: () => {} });
    d.handle(lan("notice", "x"));
    cbs = { onToast: () => seen.push("new") };
    d.handle(lan("notice", "x"));
    expect(seen).toEqual(["old", "new"]);
  });

  it("taken down, it drops buffered files and removes its late subscription", async () => {
    vi.useRealTimers();
    let deliver: EventCallback | null = null;
    let resolveListen!: (r: () => void) => void;
    const subs = createSubscriptions((_name, fn) => {
      deliver = fn;
      return new Promise((r) => (resolveListen = r));
    });
    const log: unknown[] = [];
    const m = mountLanDispatcher(subs, {
      callbacks: () => ({ onIncomingBatch: (l) => log.push(l), onToast: (t) => log.push(t) }),
      shouldSound: () => false,
      playSound: () => {},
    });
    deliver!(lan("chat-message", msg({ kind: "file" })));
    m.unmount();
    resolveListen(() => {});
    await new Promise((r) => setTimeout(r, 100));
    deliver!(lan("notice", "late"));
    expect(log).toEqual([]);
  });
});
