import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../bridge/types";
import { activePeer, createConversation, lastPeerName, PAGE_SIZE, type ConversationCommands } from "./conversation";
import { testMessage } from "../test/testMessage";
import { deferred } from "../test/helpers";

const START = 1_000_000;

function msg(id: string, over: Partial<ChatMessage> = {}): ChatMessage {
  return testMessage({ id, peerId: "p1", peerName: "Peer", text: id, ts: START + 10, senderTs: 0, ...over });
}

function setup(over: Partial<ConversationCommands> = {}) {
  const frames: (() => void)[] = [];
  const commands: ConversationCommands = {
    getHistoryPage: vi.fn(async () => ({ messages: [], batches: [], hasMore: false })),
    deleteMessage: vi.fn(async () => null),
    deleteMessages: vi.fn(async () => null),
    deleteBatch: vi.fn(async () => null),
    clearMessages: vi.fn(async () => []),
    deletePeerFolder: vi.fn(async () => null),
    getFavoriteFiles: vi.fn(async () => []),
    scanFileStatuses: vi.fn(async () => []),
    ...over,
  };
  const toast = vi.fn();
  const shadow: Record<string, ChatMessage[]> = {};
  const conv = createConversation({
    commands,
    toast,
    errorText: (e) => String(e),
    translate: (k) => k,
    now: () => START,
    requestFrame: (cb) => frames.push(cb),
    shadowMessages: (id) => shadow[id] ?? [],
    setShadowMessages: (id, list) => (shadow[id] = list),
  });
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { conv, commands, toast, frames, runFrames, shadow };
}

describe("message order and merging", () => {
  it("keeps lists by seq then ts and merges fields of a newer record", () => {
    const { conv } = setup();
    conv.upsertMessage(msg("b", { seq: 2 }));
    conv.upsertMessage(msg("a", { seq: 1, ts: START + 50 }));
    conv.upsertMessage(msg("c", { seq: 1, ts: START + 20 }));
    conv.upsertMessage({ ...msg("b", { seq: 2 }), text: "edited" });
    expect(conv.get().byPeer.p1.map((m) => m.id)).toEqual(["c", "a", "b"]);
    expect(conv.get().byPeer.p1[2].text).toBe("edited");
  });

  it("a late snapshot does not regress a finished message, a finished record still lands", () => {
    const { conv } = setup();
    conv.upsertMessage(msg("f", { kind: "file", status: "done", filePath: null }));
    conv.upsertSnapshots([msg("f", { kind: "file", status: "sending" })]);
    expect(conv.get().byPeer.p1[0].status).toBe("done");
    // The final record of a transfer whose "done" came first by progress.
    conv.upsertSnapshots([msg("f", { kind: "file", status: "done", filePath: "/r/f.bin" })]);
    expect(conv.get().byPeer.p1[0].filePath).toBe("/r/f.bin");
  });
});

describe("unread counts", () => {
  it("counts new incoming messages once, never old, outgoing or open ones", async () => {
    const { conv } = setup();
    conv.handleIncoming(msg("a"));
    conv.handleIncoming(msg("a"));
    conv.handleIncoming(msg("old", { ts: START - 1 }));
    conv.handleIncoming(msg("out", { direction: "out" }));
    expect(conv.get().unread).toEqual({ p1: 1 });
    await conv.openChat("p2");
    conv.handleIncomingBatch([msg("x", { peerId: "p2" }), msg("y", { peerId: "p1" }), msg("z", { peerId: "p1" })]);
    expect(conv.get().unread).toEqual({ p1: 3 });
    await conv.openChat("p1");
    expect(conv.get().unread.p1).toBe(0);
    await conv.openChat("p3");
    // "x" arrived while p2 was open: it never counts later.
    conv.handleIncoming(msg("x", { peerId: "p2" }));
    expect(conv.get().unread.p2).toBeUndefined();
  });
});

describe("transfer updates", () => {
  it("applies many events for one message once per frame with the last values", async () => {
    const { conv, frames, runFrames } = setup();
    await conv.openChat("p1");
    conv.upsertMessage(msg("f", { kind: "file", status: "receiving", fileSize: 0 }));
    const seen = vi.fn();
    conv.subscribe(seen);
    for (let i = 1; i <= 10; i++)
      conv.handleTransfer({ id: "f", peerId: "p1", direction: "in", fileName: "f", size: 100, transferred: i * 10, status: "receiving" });
    conv.handleTransfer({ id: "ghost", peerId: "p1", direction: "in", fileName: "g", size: 1, transferred: 1, status: "done" });
    expect(frames).toHaveLength(1);
    expect(seen).not.toHaveBeenCalled();
    runFrames();
    expect(seen).toHaveBeenCalledTimes(1);
    const [f] = conv.get().chatMessages;
    expect(f).toMatchObject({ transferred: 100, fileSize: 100, status: "receiving" });
    expect(conv.get().byPeer.p1.map((m) => m.id)).toEqual(["f"]);
  });

  it("a queued progress report never undoes the final record that came after it", () => {
    const { conv, runFrames } = setup();
    conv.upsertMessage(msg("f", { kind: "file", status: "receiving" }));
    conv.handleTransfer({ id: "f", peerId: "p1", direction: "in", fileName: "f", size: 9, transferred: 5, status: "receiving" });
    conv.handleIncomingBatch([msg("f", { kind: "file", status: "done", filePath: "/r/f", transferred: 9 })]);
    runFrames();
    expect(conv.get().byPeer.p1[0]).toMatchObject({ status: "done", filePath: "/r/f", transferred: 9 });
  });
});

describe("paging", () => {
  it("loads the newest page, then older pages before the first message or its batch", async () => {
    const page = (ids: string[], hasMore: boolean, batches: unknown[] = []) => ({
      messages: ids.map((id, i) => msg(id, { seq: Number(id.slice(1)) || i })),
      batches,
      hasMore,
    });
    const batchFirst = msg("m5", { seq: 5, kind: "file", batchId: "B" });
    const getHistoryPage = vi
      .fn()
      .mockResolvedValueOnce({
        ...page(["m10", "m11"], true),
        messages: [msg("m7", { seq: 7, kind: "file", batchId: "B" }), msg("m10", { seq: 10 })],
        batches: [{ batchId: "B", total: 3, previewFiles: [batchFirst, msg("m7", { seq: 7, kind: "file", batchId: "B" })] }],
      })
      .mockResolvedValueOnce(page(["m1", "m2", "m10"], false));
    const { conv } = setup({ getHistoryPage });
    await conv.openChat("p1");
    expect(getHistoryPage).toHaveBeenLastCalledWith("p1", null, PAGE_SIZE);
    expect(conv.get().hasMore).toBe(true);
    await conv.loadMoreMessages();
    expect(getHistoryPage).toHaveBeenLastCalledWith("p1", "m5", PAGE_SIZE);
    expect(conv.get().chatMessages.map((m) => m.id)).toEqual(["m1", "m2", "m7", "m10"]);
    expect(conv.get().hasMore).toBe(false);
    await conv.loadMoreMessages();
    expect(getHistoryPage).toHaveBeenCalledTimes(2);
    // Opening the open conversation again loads nothing.
    await conv.openChat("p1");
    expect(getHistoryPage).toHaveBeenCalledTimes(2);
  });

  it("drops a page answer that arrives after switching devices and runs one request at a time", async () => {
    const slow = deferred<unknown>();
    const getHistoryPage = vi
      .fn()
      .mockReturnValueOnce(slow.promise)
      .mockResolvedValue({ messages: [msg("q", { peerId: "p2" })], batches: [], hasMore: false });
    const { conv } = setup({ getHistoryPage });
    const first = conv.openChat("p1");
    const second = conv.openChat("p2");
    await second;
    // The second open could not start while the first request ran.
    expect(getHistoryPage).toHaveBeenCalledTimes(1);
    slow.resolve({ messages: [msg("late")], batches: [], hasMore: true });
    await first;
    // The stale answer is dropped and the device opened meanwhile gets its page.
    expect(getHistoryPage).toHaveBeenLastCalledWith("p2", null, PAGE_SIZE);
    expect(conv.get().chatMessages.map((m) => m.id)).toEqual(["q"]);
    expect(conv.get().hasMore).toBe(false);
    expect(conv.get().loadingMore).toBe(false);
  });

  it("a failing page shows its error and clears the loading flag", async () => {
    const { conv, toast } = setup({ getHistoryPage: vi.fn().mockRejectedValue("no disk") });
    await conv.openChat("p1");
    expect(toast).toHaveBeenCalledWith("no disk");
    expect(conv.get().loadingMore).toBe(false);
  });
});

describe("removal, batches, recall and clearing", () => {
  it("removing batch files until one remains drops the summary", () => {
    const { conv } = setup();
    const files = ["a", "b", "c"].map((id, i) => msg(id, { kind: "file", batchId: "B", seq: i }));
    conv.handleIncomingBatch(files);
    expect(conv.get().batchFiles.B.total).toBe(3);
    conv.handleRemovedMany(["a"]);
    expect(conv.get().batchFiles.B).toMatchObject({ total: 2 });
    conv.handleRemoved("b");
    expect(conv.get().batchFiles.B).toBeUndefined();
    expect(conv.get().byPeer.p1.map((m) => m.id)).toEqual(["c"]);
  });

  it("delete and recall go to the core; the view changes on its events", async () => {
    const { conv, commands, toast } = setup({ deleteBatch: vi.fn().mockRejectedValue("refused") });
    conv.upsertMessage(msg("a"));
    await conv.deleteMessage("a", "p1", true);
    await conv.deleteMessages(["a", "b"], "p1", false);
    await conv.deleteMessages([], "p1", false);
    await conv.deleteBatch("B", "p1", true);
    expect(commands.deleteMessage).toHaveBeenCalledWith("a", "p1", true);
    expect(commands.deleteMessages).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith("refused");
    expect(conv.get().byPeer.p1).toHaveLength(1);
  });

  it("clearing keeps the favourites the core returns and resets unread", async () => {
    const fav = msg("fav", { favorited: true });
    const { conv, commands, toast } = setup({ clearMessages: vi.fn(async () => [fav]) });
    conv.handleIncoming(msg("a"));
    await conv.openChat("p1");
    await conv.clearMessages("p1", true);
    expect(commands.clearMessages).toHaveBeenCalledWith("p1", true);
    expect(commands.deletePeerFolder).toHaveBeenCalledWith("p1");
    expect(conv.get().chatMessages).toEqual([fav]);
    expect(conv.get().byPeer.p1).toEqual([fav]);
    expect(toast).toHaveBeenCalledWith("status.chatCleared");
  });

  it("deleting an offline conversation keeps nothing and closes it", async () => {
    const { conv, commands } = setup();
    conv.upsertMessage(msg("a"));
    await conv.openChat("p1");
    await conv.deleteOfflineConversation("p1");
    expect(commands.clearMessages).toHaveBeenCalledWith("p1", false);
    expect(conv.get().byPeer.p1).toBeUndefined();
    expect(conv.get().activePeerId).toBeNull();
  });

  it("shadow devices never call the core", async () => {
    const { conv, commands, shadow } = setup();
    shadow["shadow-x"] = [msg("s1", { peerId: "shadow-x" }), msg("s2", { peerId: "shadow-x", seq: 2 })];
    await conv.openChat("shadow-x");
    expect(conv.get().chatMessages.map((m) => m.id)).toEqual(["s1", "s2"]);
    await conv.deleteMessage("s1", "shadow-x", false);
    expect(shadow["shadow-x"].map((m) => m.id)).toEqual(["s2"]);
    expect(conv.get().chatMessages.map((m) => m.id)).toEqual(["s2"]);
    await conv.clearMessages("shadow-x");
    expect(shadow["shadow-x"]).toEqual([]);
    expect(commands.getHistoryPage).not.toHaveBeenCalled();
    expect(commands.deleteMessage).not.toHaveBeenCalled();
    expect(commands.clearMessages).not.toHaveBeenCalled();
  });

  it("a scan result older than the loaded window is inserted at its place", async () => {
    const getHistoryPage = vi.fn(async () => ({ messages: [msg("m5", { seq: 5 })], batches: [], hasMore: true }));
    const scanFileStatuses = vi.fn(async () => [msg("m2", { seq: 2, kind: "file", status: "failed" as const })]);
    const { conv } = setup({ getHistoryPage, scanFileStatuses });
    await conv.openChat("p1");
    await conv.scanFileStatuses();
    expect(conv.get().chatMessages.map((m) => m.id)).toEqual(["m2", "m5"]);
  });
});

describe("open device", () => {
  const online = [{ id: "on", nickname: "Desk", ip: "10.0.0.2", port: 53317, platform: "linux" }];
  const byPeer = { off: [msg("a", { peerId: "off", peerName: "Old" }), msg("b", { peerId: "off", peerName: "Laptop", seq: 2 })] };
  const trusted = [{ id: "tr", nickname: "Phone" }];
  it.each([
    [null, null],
    ["on", { id: "on", name: "Desk", ip: "10.0.0.2", port: 53317, online: true, platform: "linux" }],
    ["off", { id: "off", name: "Laptop", ip: "", port: 0, online: false }],
    ["tr", { id: "tr", name: "Phone", ip: "", port: 0, online: false }],
    ["zz", { id: "zz", name: "Unknown device", ip: "", port: 0, online: false }],
  ])("%s", (id, want) => {
    expect(activePeer(id, online, lastPeerName(byPeer, id), trusted, "Unknown device")).toEqual(want);
  });
});
