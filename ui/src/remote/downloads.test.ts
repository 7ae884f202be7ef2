import { describe, expect, it, vi } from "vitest";
import { badgeText, createDownloads, percentOf, PEER_DOWNLOAD_MESSAGE_GAP_MS, type DownloadCommands } from "./downloads";

// Payloads as the core writes them: "remote-download" leaves out an unset
// target or error, "shared-download" never has them.
const remote = (id: string, status: string, over: Record<string, unknown> = {}) => ({
  id,
  peerId: "owner",
  peerName: "Owner",
  fileName: `${id}.bin`,
  total: 1000,
  received: 10,
  status,
  ...over,
});
const shared = (id: string, status = "downloading", over: Record<string, unknown> = {}) => ({ ...remote(id, status), peerId: "visitor", peerName: "Visitor", ...over });

function setup(fail: Partial<Record<keyof DownloadCommands, boolean>> = {}) {
  let now = 10_000;
  const toast = vi.fn();
  const names: (keyof DownloadCommands)[] = [
    "pauseRemoteDownload",
    "resumeRemoteDownload",
    "cancelRemoteDownload",
    "pauseSharedDownload",
    "resumeSharedDownload",
    "cancelSharedDownload",
  ];
  const commands = Object.fromEntries(
    names.map((n) => [n, vi.fn(async () => (fail[n] ? Promise.reject(new Error("Download task not found")) : null))]),
  ) as unknown as DownloadCommands;
  const d = createDownloads({
    commands,
    t: (k, p) => (p ? `${k}:${JSON.stringify(p)}` : k),
    toast,
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    now: () => now,
  });
  return { d, toast, commands, advance: (ms: number) => (now += ms) };
}

describe("remote download events", () => {
  it.each([
    { status: "done", over: { target: "/in/a.bin" }, toast: 'status.downloadDone:{"name":"a.bin"}' },
    { status: "failed", over: { error: "Disk full" }, toast: "Disk full" },
    { status: "failed", over: {}, toast: 'status.downloadFailed:{"name":"a.bin"}' },
    { status: "downloading", over: {}, toast: null },
    { status: "canceled", over: {}, toast: null },
  ])("$status with $over toasts $toast", ({ status, over, toast: expected }) => {
    const { d, toast } = setup();
    d.handleRemoteDownload(remote("a", status, over));
    expect(d.get().remote.get("a")?.status).toBe(status);
    if (expected) expect(toast).toHaveBeenCalledWith(expected);
    else expect(toast).not.toHaveBeenCalled();
  });

  it("keeps the first arrival order while later events replace entries", () => {
    const { d } = setup();
    d.handleRemoteDownload(remote("a", "downloading"));
    d.handleRemoteDownload(remote("b", "downloading"));
    d.handleRemoteDownload(remote("a", "paused", { received: 500 }));
    expect([...d.get().remote.keys()]).toEqual(["a", "b"]);
    expect(d.get().remote.get("a")).toMatchObject({ status: "paused", received: 500 });
  });

  it("drops payloads without an id or status", () => {
    const { d } = setup();
    for (const bad of [null, "x", { id: 3, status: "done" }, { id: "a" }]) d.handleRemoteDownload(bad);
    expect(d.get().remote.size).toBe(0);
  });
});

describe("optimistic controls", () => {
  it.each([
    { op: "pauseRemoteDownload", side: "remote", from: "downloading", to: "paused" },
    { op: "resumeRemoteDownload", side: "remote", from: "paused", to: "downloading" },
    { op: "cancelRemoteDownload", side: "remote", from: "downloading", to: "canceled" },
    { op: "pauseSharedDownload", side: "shared", from: "downloading", to: "paused" },
    { op: "resumeSharedDownload", side: "shared", from: "paused", to: "downloading" },
    { op: "cancelSharedDownload", side: "shared", from: "paused", to: "canceled" },
  ] as const)("$op shows $to before the core answers and calls it with the id", async ({ op, side, from, to }) => {
    const { d, commands } = setup();
    if (side === "remote") d.handleRemoteDownload(remote("a", from));
    else d.handleSharedDownload(shared("a", from));
    const done = d[op]("a");
    expect(d.get()[side].get("a")?.status).toBe(to);
    await done;
    expect(commands[op]).toHaveBeenCalledWith("a");
  });

  it("a failed control toasts the core's text and keeps the status until the next event", async () => {
    const { d, toast } = setup({ pauseRemoteDownload: true });
    d.handleRemoteDownload(remote("a", "downloading"));
    await d.pauseRemoteDownload("a");
    expect(toast).toHaveBeenCalledWith("Download task not found");
    expect(d.get().remote.get("a")?.status).toBe("paused");
    d.handleRemoteDownload(remote("a", "downloading"));
    expect(d.get().remote.get("a")?.status).toBe("downloading");
  });

  it("a control of an unknown task adds nothing", async () => {
    const { d } = setup();
    await d.cancelRemoteDownload("nope");
    expect(d.get().remote.size).toBe(0);
  });
});

describe("downloads by other devices", () => {
  it("announces a new download once per gap and not later when its turn was skipped", () => {
    const { d, toast, advance } = setup();
    d.handleSharedDownload(shared("a"));
    advance(PEER_DOWNLOAD_MESSAGE_GAP_MS - 200);
    d.handleSharedDownload(shared("b"));
    advance(PEER_DOWNLOAD_MESSAGE_GAP_MS * 2);
    d.handleSharedDownload(shared("b", "downloading", { received: 900 }));
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith('status.peerDownloaded:{"name":"Visitor","file":"a.bin"}');
  });

  it("a removed task that reports again comes back and may be announced again", () => {
    const { d, toast, advance } = setup();
    d.handleSharedDownload(shared("a"));
    d.dismissSharedDownload("a");
    expect(d.get().shared.has("a")).toBe(false);
    advance(PEER_DOWNLOAD_MESSAGE_GAP_MS + 1);
    d.handleSharedDownload(shared("a"));
    expect(d.get().shared.has("a")).toBe(true);
    expect(toast).toHaveBeenCalledTimes(2);
  });

  it("a first event that is not downloading is stored without a message", () => {
    const { d, toast } = setup();
    d.handleSharedDownload(shared("a", "paused", { peerName: "" }));
    expect(toast).not.toHaveBeenCalled();
    expect(d.get().shared.get("a")?.status).toBe("paused");
  });
});

describe("progress figures", () => {
  it.each([
    { received: 0, total: 0, status: "downloading", pct: 0 },
    { received: 3_200_000, total: 0, status: "paused", pct: 0 },
    { received: 1, total: 3, status: "downloading", pct: 33 },
    { received: 2, total: 3, status: "downloading", pct: 67 },
    { received: 5, total: 3, status: "downloading", pct: 100 },
    { received: 0, total: 10, status: "done", pct: 100 },
  ])("$received of $total while $status is $pct%", ({ pct, ...p }) => {
    expect(percentOf(p)).toBe(pct);
  });

  it.each([
    { statuses: [], badge: "" },
    { statuses: ["done", "failed", "canceled"], badge: "" },
    { statuses: ["downloading", "paused", "done"], badge: "2" },
    { statuses: Array(100).fill("paused"), badge: "99+" },
    { statuses: Array(99).fill("downloading"), badge: "99" },
  ])("badge of $statuses.length tasks is '$badge'", ({ statuses, badge }) => {
    expect(badgeText(statuses.map((status) => ({ status })))).toBe(badge);
  });
});
