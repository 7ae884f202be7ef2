import { describe, expect, it, vi } from "vitest";
import type { Commands } from "../../bridge/commands";
import type { ChatMessage, PeerInfo, SelfInfo } from "../../bridge/types";
import { testMessage } from "../../test/testMessage";
import { memoryStorage } from "../../lib/memoryStorage";
import { ALIASES_KEY } from "../../lib/prefs";
import { deferred, manualTimers, settle } from "../../test/helpers";
import { createDevices, newer, offlineView, onlineView } from "./devices";
import { createOpenView } from "./openView";
import { createRoot } from "./root";
import { createSession, type SessionCommands } from "./session";
import { createToasts, TOAST_MS } from "./toasts";

const peer = (id: string, nickname = id): PeerInfo => ({ id, nickname, ip: "10.1.0.2", port: 47811, lastSeen: 0, platform: "linux" });
const self: SelfInfo = { id: "me", nickname: "Me", ip: "10.1.0.1", httpPort: 47811, apiBase: "", downloadDir: "/dl" };

describe("devices", () => {
  it.each([
    ["nothing before", undefined, { id: "b", ts: 1, seq: 1 }, true],
    ["the same message again", { id: "a", ts: 9, seq: 9 }, { id: "a", ts: 1, seq: 1 }, true],
    ["a later time", { id: "a", ts: 1, seq: 5 }, { id: "b", ts: 2, seq: 1 }, true],
    ["an earlier time", { id: "a", ts: 2, seq: 1 }, { id: "b", ts: 1, seq: 9 }, false],
    ["the same time, a later sequence", { id: "a", ts: 1, seq: 1 }, { id: "b", ts: 1, seq: 2 }, true],
    ["the same time, an earlier sequence", { id: "a", ts: 1, seq: 2 }, { id: "b", ts: 1, seq: 1 }, false],
  ])("the newest message decides: %s", (_, a, b, want) => {
    expect(newer(a && testMessage(a), testMessage(b))).toBe(want);
  });

  it("keeps the newest message per device and skips records without a device", () => {
    const d = createDevices({ aliases: {}, saveAliases: () => {} });
    d.rememberMessages([
      testMessage({ id: "1", peerId: "a", ts: 5 }),
      testMessage({ id: "2", peerId: "a", ts: 3 }),
      testMessage({ id: "3", peerId: "", ts: 9 }),
      null as unknown as ChatMessage,
    ]);
    expect(Object.keys(d.get().latest)).toEqual(["a"]);
    expect(d.get().latest.a.id).toBe("1");
    d.forget("a");
    expect(d.get().latest).toEqual({});
  });

  it("a list asked for before a peers event does not replace what the event brought", async () => {
    const d = createDevices({ aliases: {}, saveAliases: () => {} });
    const answer = deferred<unknown>();
    const loading = d.loadPeers(() => answer.promise);
    d.peersEvent([peer("fresh")]);
    answer.resolve([peer("stale")]);
    await loading;
    expect(d.get().peers.map((p) => p.id)).toEqual(["fresh"]);

    await d.loadPeers(async () => "not a list");
    expect(d.get().peers).toEqual([]);
  });

  it("aliases are trimmed, stored, removed when empty and name devices in every view", () => {
    const saved: Record<string, string>[] = [];
    const d = createDevices({ aliases: { b: "Bee" }, saveAliases: (a) => saved.push(a) });
    d.peersEvent([peer("a", "Ann")]);
    d.setAlias("a", "  Anna ");
    d.setAlias("b", "   ");
    expect(saved).toEqual([{ b: "Bee", a: "Anna" }, { a: "Anna" }]);
    d.rememberMessages([testMessage({ id: "1", peerId: "a" }), testMessage({ id: "2", peerId: "c", peerName: "Cee" })]);
    d.rememberMessages([testMessage({ id: "3", peerId: "shadow-1", peerName: "S" })]);
    expect(onlineView(d.get()).map((p) => p.nickname)).toEqual(["Anna"]);
    // Online devices and local-only ones are not offline.
    expect(offlineView(d.get())).toEqual([{ id: "c", name: "Cee" }]);
  });
});

describe("toasts", () => {
  it("a new text replaces the shown one and starts the time again", () => {
    const timers = manualTimers();
    const toasts = createToasts(timers);
    toasts.show("one");
    timers.advance(TOAST_MS - 1);
    toasts.show("two");
    expect(toasts.get()).toEqual({ text: "two", serial: 2 });
    expect(timers.count()).toBe(1);
    timers.advance(TOAST_MS - 1);
    expect(toasts.get()?.text).toBe("two");
    timers.advance(1);
    expect(toasts.get()).toBeNull();
  });
});

function sessionSetup(over: Partial<SessionCommands> = {}, afterStart = async () => {}) {
  const commands: SessionCommands = {
    getConfig: vi.fn(async () => ({ selfId: "me", nickname: "", downloadDir: "/dl", contextMenuEnabled: false, screenshotHotkey: null, screenshotEnabled: false })),
    startApp: vi.fn(async () => self),
    setDownloadDir: vi.fn(async (path: string) => ({ ...self, downloadDir: path })),
    setNickname: vi.fn(async (nickname: string) => ({ ...self, nickname })),
    openPath: vi.fn(async () => null),
    resetApp: vi.fn(async () => null),
    ...over,
  };
  const toast = vi.fn();
  const session = createSession({ commands, t: (k) => k, toast, errorText: (e) => String(e), afterStart });
  return { commands, toast, session };
}

describe("session", () => {
  it("a saved nickname starts the application once, after the lists are loaded", async () => {
    const lists = deferred<void>();
    const { commands, session } = sessionSetup(
      { getConfig: vi.fn(async () => ({ selfId: "me", nickname: " Ann ", downloadDir: "/dl", contextMenuEnabled: false, screenshotHotkey: null, screenshotEnabled: false })) },
      () => lists.promise,
    );
    await session.loadConfig();
    expect(session.get()).toMatchObject({ prefill: "Ann", prefillDownloadDir: "/dl", configReady: true, starting: true, self: null });
    // A second start while one runs is not made.
    await session.start("Other");
    await session.loadConfig();
    await settle();
    expect(commands.startApp).toHaveBeenCalledTimes(1);
    expect(commands.startApp).toHaveBeenCalledWith("Ann", null);
    lists.resolve();
    await settle();
    expect(session.get()).toMatchObject({ self, starting: false });
  });

  it.each([
    ["the start", { startApp: async () => Promise.reject("no port") }, async () => {}],
    ["loading the lists", {}, async () => Promise.reject("no port")],
  ])("a failing %s is told and leaves the setup screen with what was typed", async (_, over, after) => {
    const { toast, session } = sessionSetup(over as Partial<SessionCommands>, after);
    await session.start(" Bob ", "/there");
    expect(toast).toHaveBeenCalledWith("no port");
    expect(session.get()).toMatchObject({ self: null, starting: false, prefill: "Bob", prefillDownloadDir: "/there" });
  });

  it("a config that cannot be read still shows the setup screen", async () => {
    const { session, commands } = sessionSetup({ getConfig: async () => Promise.reject("down") });
    await session.loadConfig();
    expect(session.get()).toMatchObject({ configReady: true, prefill: "" });
    expect(commands.startApp).not.toHaveBeenCalled();
  });

  it("settings replace this device and are told; a missing download folder is told", async () => {
    const { session, toast, commands } = sessionSetup({ openPath: async () => Promise.reject("gone") });
    await session.openDownloadDir();
    expect(toast).not.toHaveBeenCalled();
    await session.start("Me");
    await session.setNickname("New");
    await session.setDownloadDir("/new");
    expect(session.get().self).toMatchObject({ downloadDir: "/new" });
    await session.openDownloadDir();
    expect(toast.mock.calls.map((c) => c[0])).toEqual(["status.nicknameUpdated", "status.receiveDirUpdated", "status.receiveDirMissing"]);
    await expect(createSession({ commands: { ...commands, setNickname: async () => Promise.reject("bad") }, t: (k) => k, toast, errorText: String, afterStart: async () => {} }).setNickname("x")).rejects.toBe("bad");
  });
});

describe("open view", () => {
  it("one view at a time; the conversation follows the store of messages", () => {
    const chat = { active: null as string | null, opened: [] as string[], closed: 0, reloads: 0 };
    const views = createOpenView({
      openChat: (id) => ((chat.active = id), chat.opened.push(id)),
      closeChat: () => ((chat.active = null), chat.closed++),
      activePeerId: () => chat.active,
      reloadFavorites: () => chat.reloads++,
    });
    views.openDevice("a");
    expect(views.get()).toMatchObject({ conversation: "a", favorites: null });
    views.openFavorites("files");
    expect(views.get()).toMatchObject({ conversation: null, favorites: "files" });
    expect(chat).toMatchObject({ active: null, reloads: 1, closed: 1 });
    views.openExplorer("b");
    expect(views.get()).toMatchObject({ explorer: "b", favorites: null });
    views.openSharedPanel("c");
    expect(views.get()).toMatchObject({ explorer: null, sharedPanel: "c" });

    // Forgetting another device leaves the open one.
    views.openDevice("a");
    views.forgetDevice("z");
    expect(views.get().conversation).toBe("a");
    views.forgetDevice("a");
    expect(views.get().conversation).toBeNull();
    expect(chat.active).toBeNull();
  });
});

describe("root", () => {
  function rootSetup(over: Partial<Commands> = {}) {
    const timers = manualTimers();
    const commands = {
      getPeers: vi.fn(async () => [peer("a", "Ann")]),
      getHistorySummaries: vi.fn(async () => [testMessage({ id: "1", peerId: "old", peerName: "Old" })]),
      getFavoriteFiles: vi.fn(async () => []),
      getTrustedPeers: vi.fn(async () => []),
      getNotes: vi.fn(async () => []),
      startApp: vi.fn(async () => self),
      clearMessages: vi.fn(async () => []),
      deletePeerFolder: vi.fn(async () => null),
      ...over,
    } as unknown as Commands;
    const storage = memoryStorage();
    storage.setItem(ALIASES_KEY, JSON.stringify({ old: "Oldie" }));
    const root = createRoot({ commands, t: (k) => k, storage, now: () => 1, requestFrame: (cb) => cb(), pick: () => 0, ...timers });
    return { root, commands, storage };
  }

  it("the start fills devices, history and the offline list from the core", async () => {
    const { root } = rootSetup();
    await root.session.start("Me");
    expect(root.session.get().self).toEqual(self);
    expect(onlineView(root.devices.get()).map((p) => p.id)).toEqual(["a"]);
    expect(offlineView(root.devices.get())).toEqual([{ id: "old", name: "Oldie" }]);
    expect(root.conversation.get().byPeer.old.map((m) => m.id)).toEqual(["1"]);
  });

  it("events feed the devices and the conversation; a cleared conversation keeps only what the core kept", async () => {
    const { root } = rootSetup();
    await root.session.start("Me");
    const cb = root.lanCallbacks;
    cb.onIncoming?.(testMessage({ id: "2", peerId: "b", peerName: "Bee", ts: 5 }));
    expect(offlineView(root.devices.get()).map((d) => d.id)).toEqual(["old", "b"]);
    cb.onCleared?.({ peerId: "b", messages: [] });
    expect(offlineView(root.devices.get()).map((d) => d.id)).toEqual(["old"]);
    cb.onPeers?.([]);
    cb.onDragging?.(true);
    expect(root.session.get().dragging).toBe(true);
    cb.onToast?.("hello");
    expect(root.toasts.get()?.text).toBe("hello");
  });

  it("deleting an offline conversation forgets the device; a failure is told", async () => {
    const { root, commands } = rootSetup();
    await root.session.start("Me");
    await root.deleteOfflineConversation("old", true);
    expect(commands.deletePeerFolder).toHaveBeenCalledWith("old");
    expect(offlineView(root.devices.get())).toEqual([]);
    expect(root.toasts.get()?.text).toBe("status.offlineChatDeleted");

    const failing = rootSetup({ clearMessages: vi.fn(async () => Promise.reject("locked")) });
    await failing.root.session.start("Me");
    await failing.root.deleteOfflineConversation("old", false);
    expect(offlineView(failing.root.devices.get())).toHaveLength(1);
    expect(failing.root.toasts.get()?.text).toBe("locked");
  });

  it("a rescan is told; its list does not replace a newer event's", async () => {
    const answer = deferred<PeerInfo[]>();
    const { root } = rootSetup({ getPeers: vi.fn(() => answer.promise) as Commands["getPeers"] });
    const rescan = root.refreshPeers();
    root.lanCallbacks.onPeers?.([peer("event")]);
    answer.resolve([peer("stale")]);
    await rescan;
    expect(root.devices.get().peers.map((p) => p.id)).toEqual(["event"]);
    expect(root.toasts.get()?.text).toBe("status.rescanDone");
  });
});
