// The trust state: the trusted devices and the two pairing flows (the one
// this device started, and a request to answer).

import type { Commands } from "../bridge/commands";
import type { PeerRef, TrustedPeer, TrustRequestEvent, TrustResultEvent } from "../bridge/types";
import type { Translate } from "../lib/i18n";

export const PAIRING_WAIT_MS = 120_000;

export type PairingStatus = "waiting" | "success" | "failed";

export interface TrustPairing {
  requestId: string;
  code: string;
  peerId: string;
  peerName: string;
  status: PairingStatus;
  message?: string;
}

export interface TrustSnapshot {
  trustedPeers: TrustedPeer[];
  trustPairing: TrustPairing | null;
  trustIncoming: TrustRequestEvent | null;
}

export interface TrustDeps {
  commands: Pick<
    Commands,
    "startTrustPairing" | "cancelTrustPairing" | "respondTrustRequest" | "setTrustLevel" | "getTrustedPeers"
  >;
  t: Translate;
  toast: (text: string) => void;
  // The name to send with a level change (online nickname, trusted nickname,
  // last sender name), or null to use the given one.
  knownName?: (peerId: string) => string | null;
  // This device's remote access to the peer ends (visitor side).
  revokePeerAccess?: (peerId: string) => void;
  onChange: (snapshot: TrustSnapshot) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

const errorText = (err: unknown) => (typeof err === "string" ? err : err instanceof Error ? err.message : String(err));

export function createTrust(deps: TrustDeps) {
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let state: TrustSnapshot = { trustedPeers: [], trustPairing: null, trustIncoming: null };
  let timer: unknown = null;

  function set(patch: Partial<TrustSnapshot>) {
    state = { ...state, ...patch };
    deps.onChange(state);
  }

  function stopTimer() {
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
  }

  const trustLevelOf = (peerId: string) => state.trustedPeers.find((p) => p.id === peerId)?.level ?? 0;

  function setTrustedPeers(list: TrustedPeer[]) {
    set({ trustedPeers: Array.isArray(list) ? list : [] });
  }

  async function startAbsoluteTrust(peerId: string, name: string) {
    let info;
    try {
      info = await deps.commands.startTrustPairing(peerId);
    } catch (err) {
      deps.toast(errorText(err));
      return;
    }
    stopTimer();
    const pairing: TrustPairing = {
      requestId: info.requestId,
      code: info.code,
      peerId: info.peerId,
      peerName: info.peerName || name,
      status: "waiting",
    };
    set({ trustPairing: pairing });
    timer = setTimer(() => {
      timer = null;
      const cur = state.trustPairing;
      if (!cur || cur.requestId !== pairing.requestId || cur.status !== "waiting") return;
      set({ trustPairing: { ...cur, status: "failed", message: deps.t("status.trustWaitTimeout") } });
      deps.commands.cancelTrustPairing(pairing.requestId).catch(() => {});
    }, PAIRING_WAIT_MS);
  }

  function cancelAbsoluteTrust() {
    stopTimer();
    const cur = state.trustPairing;
    set({ trustPairing: null });
    if (cur && cur.status === "waiting") deps.commands.cancelTrustPairing(cur.requestId).catch(() => {});
  }

  function closeAbsoluteTrust() {
    stopTimer();
    set({ trustPairing: null });
  }

  function handleTrustResult(payload: TrustResultEvent) {
    const cur = state.trustPairing;
    if (!cur || cur.requestId !== payload.requestId) return;
    stopTimer();
    // Whatever it was: a late approval still counts.
    if (payload.approved) {
      set({ trustPairing: { ...cur, status: "success", message: undefined } });
      deps.commands.getTrustedPeers().then(setTrustedPeers, () => {});
    } else {
      set({ trustPairing: { ...cur, status: "failed", message: deps.t("status.trustRejectedByPeer") } });
    }
  }

  function handleTrustRequest(payload: TrustRequestEvent) {
    set({ trustIncoming: payload });
    deps.toast(deps.t("status.trustRequestToast", { name: payload.fromName || deps.t("status.aDevice") }));
  }

  function handleTrustCancel(requestId: string) {
    if (state.trustIncoming?.requestId === requestId) set({ trustIncoming: null });
  }

  function handleTrustRevoked(payload: PeerRef) {
    set({ trustedPeers: state.trustedPeers.filter((p) => p.id !== payload.peerId) });
    deps.revokePeerAccess?.(payload.peerId);
    deps.toast(deps.t("status.trustRevokedToast", { name: payload.peerName || deps.t("app.peerDevice") }));
  }

  // Nothing on success; the error text on failure (the request stays open).
  async function respondTrustRequest(requestId: string, code: string, accept: boolean): Promise<string | null> {
    try {
      const list = await deps.commands.respondTrustRequest(requestId, code, accept);
      setTrustedPeers(list);
      if (state.trustIncoming?.requestId === requestId) set({ trustIncoming: null });
      deps.toast(deps.t(accept ? "status.trustEstablished" : "status.pairingRejected"));
      return null;
    } catch (err) {
      const text = errorText(err);
      deps.toast(text);
      return text;
    }
  }

  async function setTrustLevel(peerId: string, name: string, level: 0 | 1) {
    const nickname = deps.knownName?.(peerId) || name;
    try {
      const list = await deps.commands.setTrustLevel(peerId, nickname, level);
      setTrustedPeers(list);
      deps.toast(deps.t(level === 0 ? "status.trustOff" : "status.trustNormal"));
    } catch (err) {
      deps.toast(errorText(err));
    }
  }

  return {
    snapshot: () => state,
    trustLevelOf,
    setTrustedPeers,
    startAbsoluteTrust,
    cancelAbsoluteTrust,
    closeAbsoluteTrust,
    respondTrustRequest,
    setTrustLevel,
    handleTrustRequest,
    handleTrustResult,
    handleTrustCancel,
    handleTrustRevoked,
    dispose: stopTimer,
  };
}

export type Trust = ReturnType<typeof createTrust>;

// The code field keeps digits only, four at most.
export const pairingCodeInput = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 4);
