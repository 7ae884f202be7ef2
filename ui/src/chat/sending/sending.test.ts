import { describe, expect, test, vi } from "vitest";
import type { ChatMessage, TrustedPeer } from "../../bridge/types";
import { createSending, type SendingCommands } from "./sending";
import { testMessage } from "../../test/testMessage";

const msg = (id: string, patch: Partial<ChatMessage> = {}): ChatMessage =>
  testMessage({ id, peerId: "peer", peerName: "Peer", direction: "out", text: "x", ...patch });

// Files that exist are the ones named in `disk`.
function setup(opts: { active?: string | null; level?: number; disk?: string[]; online?: Record<string, string> } = {}) {
  const disk = new Set(opts.disk ?? []);
  const calls: string[] = [];
  const commands: SendingCommands = {
    sendText: vi.fn(async (peerId: string, text: string, rich: boolean) => {
      calls.push(`text:${peerId}:${text}`);
      return msg(`t-${text}`, { peerId, text, rich });
    }),
    sendFiles: vi.fn(async (peerId: string, paths: string[]) => {
      calls.push(`files:${peerId}:${paths.join(",")}`);
      return paths.map((p, i) => msg(`f${i}`, { peerId, kind: "file", filePath: p, status: "sending" }));
    }),
    inspectFiles: vi.fn(async (paths: string[]) =>
      paths.map((p) => ({ path: p, name: p.split("/").pop(), size: disk.has(p) ? 10 : null, exists: disk.has(p) })),
    ),
    setTrustLevel: vi.fn(async (peerId: string, nickname: string, level: number): Promise<TrustedPeer[]> => {
      calls.push(`trust:${peerId}:${nickname}:${level}`);
      return [{ id: peerId, nickname, level } as unknown as TrustedPeer];
    }),
    retrySend: vi.fn(async (id: string) => msg(id, { status: "sending" })),
    retryReceive: vi.fn(async (id: string) => msg(id, { direction: "in", status: "receiving" })),
  };
  const toasts: string[] = [];
  const upserts: ChatMessage[][] = [];
  const shadow: ChatMessage[] = [];
  const levels: Record<string, number> = {};
  const trusted: TrustedPeer[][] = [];
  let n = 0;
  const sending = createSending({
    commands,
    t: (key, params) => (params ? `${key}:${JSON.stringify(params)}` : key),
    toast: (s) => toasts.push(s),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    now: () => 1_700_000_000_000 + n++,
    pick: () => 7,
    activePeerId: () => (opts.active === undefined ? "peer" : opts.active),
    upsertMessage: (m) => upserts.push([m]),
    upsertSnapshots: (list) => upserts.push(list),
    lastMessage: (id) => (id === "gone" ? msg("old", { peerId: "gone", peerName: "Old Name" }) : undefined),
    onlineName: (id) => opts.online?.[id] ?? null,
    trustLevelOf: (id) => levels[id] ?? opts.level ?? 1,
    setTrustedPeers: (list) => {
      trusted.push(list);
      for (const p of list) levels[p.id] = p.level;
    },
    isShadow: (id) => id.startsWith("shadow-"),
    shadowName: () => "Notebook",
    appendShadowMessage: (m) => shadow.push(m),
  });
  return { sending, commands, calls, toasts, upserts, shadow, trusted };
}

describe("sending texts", () => {
  test("results merge and pick their toast", async () => {
    const cases: [Partial<ChatMessage>, string[]][] = [
      [{ status: "done" }, []],
      [{ status: "pending" }, ["status.peerOfflineQueued"]],
      [{ status: "sending", kind: "file" }, ["status.longTextSentAsFile"]],
    ];
    for (const [answer, want] of cases) {
      const s = setup();
      s.commands.sendText = vi.fn(async () => msg("a", answer));
      await s.sending.sendText("hi");
      expect(s.toasts).toEqual(want);
      expect(s.upserts).toEqual([[msg("a", answer)]]);
    }
  });

  test("no open conversation sends nothing; a failure shows its text", async () => {
    const none = setup({ active: null });
    await none.sending.sendText("hi");
    expect(none.calls).toEqual([]);
    const bad = setup();
    bad.commands.sendText = vi.fn(async () => Promise.reject(new Error("peer port pending")));
    await bad.sending.sendText("hi");
    expect(bad.toasts).toEqual(["peer port pending"]);
  });

  test("a local-only device keeps the message here", async () => {
    const s = setup({ active: "shadow-1" });
    await s.sending.sendText("<b>x</b>", true);
    expect(s.calls).toEqual([]);
    expect(s.shadow).toHaveLength(1);
    expect(s.shadow[0]).toMatchObject({ peerId: "shadow-1", peerName: "Notebook", kind: "text", rich: true, status: "done", direction: "out" });
    expect(s.shadow[0].id).toMatch(/^shadow-msg-[0-9a-z]+-[0-9a-z]{5}$/);
  });
});

describe("sending files", () => {
  test("files gone from disk are dropped with one toast", async () => {
    const s = setup({ disk: ["/a", "/c"] });
    expect(await s.sending.sendFilesTo("peer", ["/a", "/b", "/c"])).toBe(true);
    expect(s.calls).toEqual(["files:peer:/a,/c"]);
    expect(s.toasts).toEqual(["status.fileInvalid"]);
    const none = setup({ disk: [] });
    expect(await none.sending.sendFilesTo("peer", ["/x"])).toBe(false);
    expect(none.calls).toEqual([]);
    expect(await none.sending.sendFilesTo("peer", [])).toBe(false);
  });

  test("the offline toast only when every message waits", async () => {
    const all = setup({ disk: ["/a", "/b"] });
    all.commands.sendFiles = vi.fn(async (_p: string, paths: string[]) => paths.map((p) => msg(p, { kind: "file", status: "pending" })));
    await all.sending.sendFilesTo("peer", ["/a", "/b"]);
    expect(all.toasts).toEqual(["status.peerOfflineQueued"]);
    const mixed = setup({ disk: ["/a", "/b"] });
    mixed.commands.sendFiles = vi.fn(async () => [msg("1", { status: "pending" }), msg("2", { status: "sending" })]);
    await mixed.sending.sendFilesTo("peer", ["/a", "/b"]);
    expect(mixed.toasts).toEqual([]);
  });

  test("an untrusted device is asked first; cancel sends nothing", async () => {
    const s = setup({ level: 0, disk: ["/a"], online: { peer: "Birch" } });
    const done = s.sending.sendFilesTo("peer", ["/a"]);
    await Promise.resolve();
    expect(s.sending.fileSendConfirm()).toEqual({ peerId: "peer", peerName: "Birch", paths: ["/a"] });
    await s.sending.resolveFileSendConfirm(false, true);
    expect(await done).toBe(false);
    expect(s.calls).toEqual([]);
    expect(s.sending.fileSendConfirm()).toBeNull();
  });

  test("trusting while sending sets level 1 and the next send does not ask", async () => {
    const s = setup({ level: 0, disk: ["/a"] });
    const first = s.sending.sendFilesTo("gone", ["/a"]);
    expect(s.sending.fileSendConfirm()?.peerName).toBe("Old Name");
    await s.sending.resolveFileSendConfirm(true, true);
    expect(await first).toBe(true);
    expect(s.calls).toEqual(["trust:gone:Old Name:1", "files:gone:/a"]);
    expect(await s.sending.sendFilesTo("gone", ["/a"])).toBe(true);
    expect(s.sending.fileSendConfirm()).toBeNull();
    // Send without the box: no trust change.
    const u = setup({ level: 0, disk: ["/a"] });
    const p = u.sending.sendFilesTo("nobody", ["/a"]);
    expect(u.sending.fileSendConfirm()?.peerName).toBe("status.unknownDevice");
    await u.sending.resolveFileSendConfirm(true, false);
    expect(await p).toBe(true);
    expect(u.calls).toEqual(["files:nobody:/a"]);
  });

  test("a newer question refuses the older one", async () => {
    const s = setup({ level: 0, disk: ["/a", "/b"] });
    const first = s.sending.sendFilesTo("one", ["/a"]);
    const second = s.sending.sendFilesTo("two", ["/b"]);
    expect(await first).toBe(false);
    expect(s.sending.fileSendConfirm()?.peerId).toBe("two");
    await s.sending.resolveFileSendConfirm(true, false);
    expect(await second).toBe(true);
    expect(s.calls).toEqual(["files:two:/b"]);
  });

  test("local-only devices get done file messages sharing one batch", async () => {
    const s = setup({ disk: ["/a", "/b"] });
    expect(await s.sending.sendFilesTo("shadow-1", ["/a", "/b", "/gone"])).toBe(true);
    expect(s.calls).toEqual([]);
    expect(s.toasts).toEqual(["status.fileInvalid"]);
    expect(s.shadow.map((m) => [m.kind, m.filePath, m.status, m.fileSize, m.transferred])).toEqual([
      ["file", "/a", "done", 10, 10],
      ["file", "/b", "done", 10, 10],
    ]);
    expect(s.shadow[0].batchId).toMatch(/^shadow-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(s.shadow[1].batchId).toBe(s.shadow[0].batchId);
    expect(await s.sending.sendFilesTo("shadow-1", ["/gone"])).toBe(false);
  });
});

describe("re-sending messages", () => {
  test("texts go at once, files after the question, one toast when sent", async () => {
    const s = setup({ level: 0, disk: ["/a", "/b"] });
    const note = msg("n", { text: "note" });
    const files = [msg("1", { kind: "file", filePath: "/a" }), msg("2", { kind: "file", filePath: "/b" }), msg("3", { kind: "file" })];
    const done = s.sending.sendMessagesTo("peer", [note, ...files]);
    await vi.waitFor(() => expect(s.sending.fileSendConfirm()).not.toBeNull());
    expect(s.calls).toEqual(["text:peer:note"]);
    expect(s.sending.fileSendConfirm()?.paths).toEqual(["/a", "/b"]);
    await s.sending.resolveFileSendConfirm(true, false);
    await done;
    expect(s.calls).toEqual(["text:peer:note", "files:peer:/a,/b"]);
    expect(s.toasts).toEqual(["status.sent"]);
  });

  test("the first failure stops the rest", async () => {
    const s = setup({ disk: ["/a"] });
    s.commands.sendText = vi.fn(async () => Promise.reject(new Error("nope")));
    await s.sending.sendMessagesTo("peer", [msg("a"), msg("b"), msg("f", { kind: "file", filePath: "/a" })]);
    expect(s.commands.sendText).toHaveBeenCalledTimes(1);
    expect(s.calls).toEqual([]);
    expect(s.toasts).toEqual(["nope"]);
    await s.sending.sendMessagesTo("peer", []);
    expect(s.toasts).toEqual(["nope"]);
  });

  test("to a local-only device nothing reaches the core", async () => {
    const s = setup({ disk: ["/a"] });
    await s.sending.sendMessagesTo("shadow-1", [msg("a", { text: null }), msg("f", { kind: "file", filePath: "/a" })]);
    expect(s.calls).toEqual([]);
    expect(s.shadow.map((m) => [m.kind, m.text ?? m.filePath])).toEqual([
      ["text", ""],
      ["file", "/a"],
    ]);
  });
});

test("retries merge their answer or show the failure", async () => {
  const s = setup();
  await s.sending.retrySend("m1");
  await s.sending.retryReceive("m2");
  expect(s.upserts.map((l) => [l[0].id, l[0].status])).toEqual([
    ["m1", "sending"],
    ["m2", "receiving"],
  ]);
  s.commands.retrySend = vi.fn(async () => Promise.reject(new Error("gone")));
  await s.sending.retrySend("m1");
  expect(s.toasts).toEqual(["gone"]);
});
