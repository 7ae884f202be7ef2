import { describe, expect, it, vi } from "vitest";
import { deferred, manualTimers, settle } from "../test/helpers";
import { ACCESS_REQUEST_MS, ACTIVITY_KEPT, createAccess, type AccessCommands } from "./access";

function setup(over: Partial<AccessCommands> = {}) {
  const timers = manualTimers();
  let now = 1_000_000;
  const ok = async () => null;
  const commands: AccessCommands = {
    startRemoteAccess: vi.fn(ok),
    requestRemoteReselect: vi.fn(ok),
    stopRemoteAccess: vi.fn(ok),
    remoteAccessAlive: vi.fn(async () => true),
    listRemoteAccess: vi.fn(async () => ({ path: "", entries: [] })),
    remoteAccessPreviewUrl: vi.fn(async () => ""),
    downloadRemoteAccessFile: vi.fn(async () => "/in/pic.png"),
    downloadRemoteAccessSelection: vi.fn(async () => "/in/sel.zip"),
    prepareRemoteDrag: vi.fn(async () => ["/x/a"]),
    startRemoteDownload: vi.fn(async () => "dl-1"),
    respondRemoteAccess: vi.fn(ok),
    disconnectRemoteAccess: vi.fn(ok),
    ...over,
  };
  const toast = vi.fn();
  const notice = vi.fn();
  const alert = vi.fn();
  const clearAlert = vi.fn();
  const a = createAccess({
    commands,
    t: (k, p) => (p ? `${k}:${JSON.stringify(p)}` : k),
    toast,
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    notice,
    onlineName: (id) => (id === "owner" ? "Owner" : null),
    now: () => now,
    setTimer: timers.setTimer,
    clearTimer: timers.clearTimer,
    alert,
    clearAlert,
  });
  const advance = (ms: number) => {
    now += ms;
    timers.advance(ms);
  };
  return { a, commands, toast, notice, alert, clearAlert, timers, advance, now: () => now };
}

describe("visiting side", () => {
  it("a request is pending from the start, with its deadline counted before the command answers", async () => {
    const answer = deferred<unknown>();
    const { a, toast, notice, advance, now } = setup({ startRemoteAccess: vi.fn(() => answer.promise) });
    const start = now();
    const p = a.startRemoteAccess("owner");
    expect(a.get().remoteAccess.owner).toEqual({ status: "pending", roots: [], deadline: start + ACCESS_REQUEST_MS });
    advance(5_000);
    answer.resolve(null);
    await p;
    expect(notice).toHaveBeenCalledWith("owner", "status.shareRequestSelfNotice");
    expect(toast).toHaveBeenCalledWith('status.remoteAccessRequested:{"name":"Owner"}');
    advance(ACCESS_REQUEST_MS - 5_001);
    expect(a.get().remoteAccess.owner?.status).toBe("pending");
  });

  it("no answer in time withdraws the request and closes it as timed out", async () => {
    const { a, commands, toast, notice, advance } = setup();
    await a.startRemoteAccess("owner");
    advance(ACCESS_REQUEST_MS);
    expect(a.get().remoteAccess.owner).toBeUndefined();
    expect(a.get().remoteClosed).toEqual({ peerId: "owner", status: "timeout" });
    expect(commands.stopRemoteAccess).toHaveBeenCalledWith("owner");
    expect(notice).toHaveBeenCalledWith("owner", "status.shareTimeoutNotice");
    expect(toast).toHaveBeenLastCalledWith("status.remoteAccessTimeout");
  });

  it("a failed start removes the state and shows the core's text", async () => {
    const { a, toast, timers } = setup({ startRemoteAccess: vi.fn(async () => Promise.reject(new Error("Only fully trusted devices can start remote access"))) });
    await a.startRemoteAccess("owner");
    expect(a.get().remoteAccess.owner).toBeUndefined();
    expect(toast).toHaveBeenCalledWith("Only fully trusted devices can start remote access");
    expect(timers.count()).toBe(0);
  });

  it("a grant cancels the timer, and a timer that fires afterwards does nothing", async () => {
    const { a, advance, toast } = setup();
    await a.startRemoteAccess("owner");
    a.handleAccessState({ peerId: "owner", peerName: "Owner", status: "granted", roots: ["/srv"] });
    advance(ACCESS_REQUEST_MS * 2);
    expect(a.get().remoteAccess.owner).toEqual({ status: "granted", roots: ["/srv"] });
    expect(a.get().remoteClosed).toBeNull();
    expect(toast).toHaveBeenCalledWith('status.accessGrantedToast:{"name":"Owner"}');
  });

  it.each([
    { status: "denied", message: undefined, notice: "status.shareDeniedNotice", toast: "status.remoteAccessDenied" },
    { status: "denied", message: "Busy", notice: "status.shareDeniedNotice", toast: "Busy" },
    { status: "revoked", message: undefined, notice: "status.shareEndedNotice", toast: 'status.remoteAccessCut:{"name":"Owner"}' },
    { status: "revoked", message: "Trust removed", notice: "status.shareEndedNotice", toast: "Trust removed" },
    { status: "ended", message: undefined, notice: "status.shareEndedNotice", toast: "status.remoteAccessEnded" },
  ])("'$status' ($message) ends access with its notice and toast", async ({ status, message, notice: n, toast: text }) => {
    const { a, notice, toast } = setup();
    a.handleAccessState({ peerId: "owner", peerName: "Owner", status: "granted", roots: ["/srv"] });
    a.handleAccessState({ peerId: "owner", peerName: "Owner", status, roots: [], ...(message ? { message } : {}) });
    expect(a.get().remoteAccess.owner).toBeUndefined();
    expect(a.get().remoteClosed).toEqual({ peerId: "owner", status });
    expect(notice).toHaveBeenLastCalledWith("owner", n);
    expect(toast).toHaveBeenLastCalledWith(text);
  });

  it("a reselection keeps the roots while pending and re-arms the deadline from its success", async () => {
    const { a, advance, now } = setup();
    a.handleAccessState({ peerId: "owner", status: "granted", roots: ["/srv", "/home"] });
    advance(1_000);
    await a.requestRemoteReselect("owner");
    expect(a.get().remoteAccess.owner).toEqual({ status: "pending", roots: ["/srv", "/home"], deadline: now() + ACCESS_REQUEST_MS });
    advance(ACCESS_REQUEST_MS);
    expect(a.get().remoteClosed?.status).toBe("timeout");
  });

  it("a failed reselection leaves the grant as it was", async () => {
    const { a, toast } = setup({ requestRemoteReselect: vi.fn(async () => Promise.reject(new Error("offline"))) });
    a.handleAccessState({ peerId: "owner", status: "granted", roots: ["/srv"] });
    await a.requestRemoteReselect("owner");
    expect(a.get().remoteAccess.owner).toEqual({ status: "granted", roots: ["/srv"] });
    expect(toast).toHaveBeenLastCalledWith("offline");
  });

  it.each([
    { from: "granted", notice: true },
    { from: "pending", notice: false },
  ])("stopping from $from toasts the disconnect, with a notice only for a grant", async ({ from, notice: withNotice }) => {
    const { a, notice, toast, commands } = setup();
    if (from === "granted") a.handleAccessState({ peerId: "owner", status: "granted", roots: ["/srv"] });
    else await a.startRemoteAccess("owner");
    notice.mockClear();
    await a.stopRemoteAccess("owner");
    expect(a.get().remoteAccess.owner).toBeUndefined();
    expect(commands.stopRemoteAccess).toHaveBeenCalledWith("owner");
    expect(notice.mock.calls.some((c) => c[1] === "status.shareSelfEndedNotice")).toBe(withNotice);
    expect(toast).toHaveBeenLastCalledWith("status.remoteAccessDisconnected");
  });

  it.each([
    { alive: true, ends: false },
    { alive: false, ends: true },
    { alive: new Error("unreachable"), ends: false },
  ])("a liveness answer of $alive ends access: $ends", async ({ alive, ends }) => {
    const { a } = setup({ remoteAccessAlive: vi.fn(async () => (alive instanceof Error ? Promise.reject(alive) : alive)) });
    a.handleAccessState({ peerId: "owner", status: "granted", roots: ["/srv"] });
    await a.checkRemoteAccess("owner");
    expect(a.get().remoteAccess.owner === undefined).toBe(ends);
    expect(a.get().remoteClosed).toEqual(ends ? { peerId: "owner", status: "revoked" } : null);
  });

  it("a trust revocation by the device closes access without a notice or toast", async () => {
    const { a, notice, toast, advance } = setup();
    await a.startRemoteAccess("owner");
    notice.mockClear();
    toast.mockClear();
    a.revokePeerAccess("owner");
    advance(ACCESS_REQUEST_MS);
    expect(a.get().remoteClosed).toEqual({ peerId: "owner", status: "revoked" });
    expect(notice).not.toHaveBeenCalled();
    expect(toast).not.toHaveBeenCalled();
  });

  it("the wrappers toast the saved name or the error and give none after a failure", async () => {
    const { a, toast } = setup({ startRemoteDownload: vi.fn(async () => Promise.reject(new Error("gone"))) });
    expect(await a.downloadRemoteFile("owner", "/srv/pic.png", "pic.png", true)).toBe("/in/pic.png");
    expect(toast).toHaveBeenLastCalledWith('status.savedToReceiveDir:{"name":"pic.png"}');
    expect(await a.downloadRemoteSelection("owner", [{ path: "/srv/a", name: "a", isDir: true }])).toBe("/in/sel.zip");
    expect(toast).toHaveBeenLastCalledWith('status.batchDownloadDone:{"name":"sel.zip"}');
    expect(await a.downloadRemoteSelection("owner", [])).toBeNull();
    expect(await a.prepareRemoteDrag("owner", [])).toBeNull();
    expect(await a.startRemoteDownload("owner", "/srv/a", "a")).toBeNull();
    expect(toast).toHaveBeenLastCalledWith("gone");
  });
});

describe("owning side", () => {
  const request = (over: Record<string, unknown> = {}) => ({ requestId: "r1", from: "visitor", fromName: "Visitor", fromIp: "10.0.0.2", reselect: false, ...over });

  it.each([
    { over: {}, toast: 'status.accessRequestToast:{"name":"Visitor"}', notice: true },
    { over: { reselect: true }, toast: 'status.reselectRequestToast:{"name":"Visitor"}', notice: false },
    { over: { fromName: null }, toast: 'status.accessRequestToast:{"name":"status.aDevice"}', notice: true },
  ])("a request $over alerts, toasts and notices: $notice", ({ over, toast: text, notice: withNotice }) => {
    const { a, alert, toast, notice } = setup();
    a.handleAccessRequest(request(over));
    expect(a.get().accessIncoming?.requestId).toBe("r1");
    expect(alert).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith(text);
    expect(notice.mock.calls.some((c) => c[1] === "status.shareRequestNotice")).toBe(withNotice);
  });

  it("an answer clears the alert and the request; a refused answer keeps it with the text", async () => {
    const fail = vi.fn(async (): Promise<unknown> => Promise.reject(new Error("Access request expired")));
    const { a, clearAlert, toast, notice } = setup({ respondRemoteAccess: fail });
    a.handleAccessRequest(request());
    expect(await a.respondAccessRequest("r1", true, ["/srv"])).toBe("Access request expired");
    expect(a.get().accessIncoming?.requestId).toBe("r1");
    expect(clearAlert).toHaveBeenCalled();
    fail.mockImplementation(async () => null);
    expect(await a.respondAccessRequest("r1", true, ["/srv", "/home"])).toBeNull();
    expect(a.get().accessIncoming).toBeNull();
    expect(notice).toHaveBeenLastCalledWith("visitor", "status.shareStartedNotice");
    expect(toast).toHaveBeenLastCalledWith('status.foldersShared:{"n":2}');
  });

  it("a declined request notes the refusal", async () => {
    const { a, toast, notice } = setup();
    a.handleAccessRequest(request());
    await a.respondAccessRequest("r1", false, []);
    expect(notice).toHaveBeenLastCalledWith("visitor", "status.shareDeniedSelfNotice");
    expect(toast).toHaveBeenLastCalledWith("status.accessDeclined");
  });

  it("shares follow access-shared, and a disconnect waits for the core to confirm", async () => {
    const { a, commands, toast } = setup();
    a.handleAccessShared({ peerId: "visitor", peerName: "Visitor", status: "active", roots: ["/srv"] });
    expect(a.get().sharedAccess.visitor).toEqual({ peerName: "Visitor", roots: ["/srv"] });
    expect(toast).toHaveBeenLastCalledWith('status.peerControllingFiles:{"name":"Visitor"}');
    await a.disconnectSharedAccess("visitor");
    expect(commands.disconnectRemoteAccess).toHaveBeenCalledWith("visitor");
    expect(a.get().sharedAccess.visitor).toBeDefined();
    a.handleAccessShared({ peerId: "visitor", peerName: "Visitor", status: "ended", roots: [] });
    expect(a.get().sharedAccess.visitor).toBeUndefined();
    expect(toast).toHaveBeenLastCalledWith('status.peerAccessDisconnected:{"name":"Visitor"}');
  });

  it("keeps only the newest activity entries", async () => {
    const { a } = setup();
    for (let i = 0; i < 250; i++) a.handleSharedActivity({ id: `e${i}`, peerId: "visitor", peerName: "V", kind: "browse", detail: `/srv/${i}`, ts: i });
    const log = a.get().sharedActivity;
    expect(log).toHaveLength(ACTIVITY_KEPT);
    expect(log[0].id).toBe("e50");
    expect(log.at(-1)?.id).toBe("e249");
    await settle();
  });
});
