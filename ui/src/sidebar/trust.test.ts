import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TrustedPeer } from "../bridge/types";
import { createTrust, pairingCodeInput, PAIRING_WAIT_MS, type TrustSnapshot } from "./trust";

const t = (key: string, p?: Record<string, string | number>) => (p?.name ? `${key}(${p.name})` : key);

function setup() {
  const calls: string[] = [];
  const toasts: string[] = [];
  let snap: TrustSnapshot | null = null;
  let pairings = 0;
  const list: TrustedPeer[] = [{ id: "p", nickname: "P", level: 2, since: 1 }];
  const respond = vi.fn(async (_r: string, code: string) => {
    if (code !== "1234") throw "Verification code does not match, try again";
    return list;
  });
  const trust = createTrust({
    commands: {
      startTrustPairing: async (peerId) => {
        pairings += 1;
        calls.push(`start ${peerId}`);
        if (peerId === "offline") throw "Device is offline";
        return { requestId: `r${pairings}`, code: "1234", peerId, peerName: "", peerPort: 47811 };
      },
      cancelTrustPairing: async (id) => (calls.push(`cancel ${id}`), null),
      respondTrustRequest: respond,
      setTrustLevel: async (peerId, nickname, level) => (calls.push(`level ${peerId} ${nickname} ${level}`), []),
      getTrustedPeers: async () => (calls.push("reload"), list),
    },
    t,
    toast: (x) => toasts.push(x),
    knownName: (id) => (id === "known" ? "Online name" : null),
    onChange: (s) => (snap = s),
  });
  return { trust, calls, toasts, snap: () => snap!, respond };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("pairing started here", () => {
  it("waits, then fails after two minutes and cancels at the core", async () => {
    const { trust, calls, snap } = setup();
    await trust.startAbsoluteTrust("p", "Given");
    expect(snap().trustPairing).toMatchObject({ requestId: "r1", peerName: "Given", status: "waiting" });
    vi.advanceTimersByTime(PAIRING_WAIT_MS - 1);
    expect(snap().trustPairing?.status).toBe("waiting");
    vi.advanceTimersByTime(1);
    expect(snap().trustPairing).toMatchObject({ status: "failed", message: "status.trustWaitTimeout" });
    expect(calls).toEqual(["start p", "cancel r1"]);
    // A late approval still turns it into success and reloads the list.
    trust.handleTrustResult({ requestId: "r1", peerId: "p", peerName: "P", approved: true });
    expect(snap().trustPairing?.status).toBe("success");
    await vi.runAllTimersAsync();
    expect(calls).toContain("reload");
    expect(snap().trustedPeers).toHaveLength(1);
  });

  it("a start failure shows its text and opens nothing", async () => {
    const { trust, toasts, snap } = setup();
    await trust.startAbsoluteTrust("offline", "X");
    expect(toasts).toEqual(["Device is offline"]);
    expect(snap()).toBeNull();
  });

  it("cancelling a waiting pairing tells the core; closing a result does not", async () => {
    const { trust, calls, snap } = setup();
    await trust.startAbsoluteTrust("p", "P");
    trust.cancelAbsoluteTrust();
    expect(snap().trustPairing).toBeNull();
    await trust.startAbsoluteTrust("p", "P");
    trust.handleTrustResult({ requestId: "r2", peerId: "p", peerName: "P", approved: false });
    expect(snap().trustPairing).toMatchObject({ status: "failed", message: "status.trustRejectedByPeer" });
    trust.closeAbsoluteTrust();
    expect(calls).toEqual(["start p", "cancel r1", "start p"]);
    // No timer is left to fire.
    vi.advanceTimersByTime(PAIRING_WAIT_MS * 2);
    expect(calls).toEqual(["start p", "cancel r1", "start p"]);
  });

  it("a result of another request neither changes nor stops the current pairing", async () => {
    const { trust, snap } = setup();
    await trust.startAbsoluteTrust("p", "P");
    trust.handleTrustResult({ requestId: "old", peerId: "p", peerName: "P", approved: true });
    expect(snap().trustPairing?.status).toBe("waiting");
    vi.advanceTimersByTime(PAIRING_WAIT_MS);
    expect(snap().trustPairing?.status).toBe("failed");
  });
});

describe("pairing asked of this device", () => {
  const request = { requestId: "q1", code: "1234", from: "a", fromName: "", fromIp: "10.0.0.2" };

  it("a wrong code keeps the request open with the core's text; the right one closes it", async () => {
    const { trust, toasts, snap } = setup();
    trust.handleTrustRequest(request);
    expect(toasts).toEqual(["status.trustRequestToast(status.aDevice)"]);
    expect(await trust.respondTrustRequest("q1", "9999", true)).toBe("Verification code does not match, try again");
    expect(snap().trustIncoming?.requestId).toBe("q1");
    expect(await trust.respondTrustRequest("q1", "1234", true)).toBeNull();
    expect(snap().trustIncoming).toBeNull();
    expect(snap().trustedPeers).toHaveLength(1);
    expect(toasts.at(-1)).toBe("status.trustEstablished");
  });

  it("the asking device's cancel closes the matching request only", () => {
    const { trust, snap } = setup();
    trust.handleTrustRequest(request);
    trust.handleTrustCancel("other");
    expect(snap().trustIncoming).not.toBeNull();
    trust.handleTrustCancel("q1");
    expect(snap().trustIncoming).toBeNull();
  });

  it("a revocation removes the device, ends access and names it", () => {
    const { trust, toasts, snap } = setup();
    trust.setTrustedPeers([{ id: "p", nickname: "P", level: 2, since: 1 }, { id: "q", nickname: "Q", level: 1, since: 1 }]);
    trust.handleTrustRevoked({ peerId: "p", peerName: "" });
    expect(snap().trustedPeers.map((x) => x.id)).toEqual(["q"]);
    expect(toasts).toEqual(["status.trustRevokedToast(app.peerDevice)"]);
    expect(trust.trustLevelOf("q")).toBe(1);
    expect(trust.trustLevelOf("p")).toBe(0);
  });

  it("level changes send the best known name", async () => {
    const { trust, calls, toasts } = setup();
    await trust.setTrustLevel("known", "Given", 1);
    await trust.setTrustLevel("other", "Given", 0);
    expect(calls).toEqual(["level known Online name 1", "level other Given 0"]);
    expect(toasts).toEqual(["status.trustNormal", "status.trustOff"]);
  });

  it("the code field keeps four digits", () => {
    expect(pairingCodeInput("12a3b4")).toBe("1234");
    expect(pairingCodeInput("123456")).toBe("1234");
  });
});
