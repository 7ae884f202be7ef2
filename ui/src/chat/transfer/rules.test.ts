import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { fillParams } from "../../lib/i18n";
import { NO_ACTIONS } from "../chatContext";
import {
  cardActions,
  fileActions,
  fileMetaLine,
  filePercent,
  fileStatusText,
  isInTransfer,
  noteCardActions,
  opensOnClick,
  previewCardActions,
  runFileAction,
  transferActions,
} from "./rules";
import { testMessage } from "../../test/testMessage";

const MIB = 1_048_576;
const GIB = 1_073_741_824;

const EN: Record<string, string> = {
  "chat.fileExpired": "File unavailable",
  "chat.sendFailed": "Send failed",
  "chat.receiveFailed": "Receive failed",
  "chat.paused": "Paused",
  "chat.waitingForPeer": "Waiting for device",
};
const t = (key: string, params?: Record<string, string | number>) => fillParams(EN[key] ?? key, params);

function msg(over: Partial<ChatMessage>): ChatMessage {
  return testMessage({ id: "m1", peerId: "p1", peerName: "Peer", kind: "file", fileName: "a.bin", fileSize: 10 * MIB, filePath: "/d/a.bin", ...over });
}

const on = { missing: false, online: true };
const ids = (list: { id: string }[]) => list.map((a) => a.id);

describe("percentage and status text", () => {
  it.each([
    ["half", { fileSize: 200, transferred: 100, status: "receiving" }, 50],
    ["rounded", { fileSize: 3, transferred: 2, status: "receiving" }, 67],
    ["capped", { fileSize: 100, transferred: 250, status: "sending" }, 100],
    ["size 0 done", { fileSize: 0, transferred: 0, status: "done" }, 100],
    ["size 0 moving", { fileSize: 0, transferred: 0, status: "sending" }, 0],
    ["no size", { fileSize: null, transferred: 0, status: "failed" }, 0],
    ["done without a count", { fileSize: 100, transferred: undefined as unknown as number, status: "done" }, 100],
  ] as const)("%s", (_n, over, want) => {
    expect(filePercent(msg(over as Partial<ChatMessage>))).toBe(want);
  });

  it.each([
    ["missing wins", { status: "done" }, true, "File unavailable"],
    ["done", { status: "done" }, false, ""],
    ["failed out", { status: "failed", direction: "out" }, false, "Send failed"],
    ["failed in", { status: "failed", direction: "in" }, false, "Receive failed"],
    ["paused", { status: "paused", fileSize: 100, transferred: 40 }, false, "Paused · 40%"],
    ["paused with reason", { status: "paused", fileSize: 100, transferred: 40, errorMessage: "Device left" }, false, "Device left · 40%"],
    ["pending", { status: "pending", direction: "out" }, false, "Waiting for device"],
    ["sending", { status: "sending" }, false, ""],
    ["paused at 100 % hides", { status: "paused", fileSize: 100, transferred: 100 }, false, ""],
  ] as const)("%s", (_n, over, missing, want) => {
    expect(fileStatusText(msg(over as Partial<ChatMessage>), missing, t)).toBe(want);
  });

  it("meta line joins the size and the status", () => {
    expect(fileMetaLine(msg({ status: "failed", direction: "out", fileSize: 1536 }), false, t)).toBe("1.5 KB · Send failed");
    expect(fileMetaLine(msg({ status: "done", fileSize: 512 }), false, t)).toBe("512 B");
  });

  it("in transfer", () => {
    expect(["sending", "receiving", "paused", "done", "failed", "pending"].map((s) => isInTransfer({ status: s as ChatMessage["status"] }))).toEqual([
      true, true, true, false, false, false,
    ]);
  });
});

describe("card actions of small and medium files", () => {
  it.each([
    ["done, available", { status: "done" }, on, ["open", "reveal", "favorite"]],
    ["done, favourite", { status: "done", favorited: true }, on, ["open", "reveal", "unfavorite"]],
    ["done, missing", { status: "done" }, { missing: true, online: true }, []],
    ["done, no path", { status: "done", filePath: null }, on, []],
    ["incoming receiving", { status: "receiving" }, on, ["cancelReceive", "receiverPause"]],
    ["incoming paused", { status: "paused" }, on, ["cancelReceive", "receiverResume"]],
    ["incoming paused, missing", { status: "paused" }, { missing: true, online: true }, ["cancelReceive"]],
    ["outgoing small sending: no pause", { direction: "out", status: "sending", fileSize: 50 * MIB }, on, []],
    ["outgoing medium sending", { direction: "out", status: "sending", fileSize: 500 * MIB }, on, ["senderPause"]],
    ["outgoing medium paused", { direction: "out", status: "paused", fileSize: 500 * MIB }, on, ["senderResume"]],
    ["outgoing failed", { direction: "out", status: "failed" }, on, ["resend", "open", "reveal", "favorite"]],
    ["outgoing failed, missing", { direction: "out", status: "failed" }, { missing: true, online: true }, []],
    ["incoming failed", { direction: "in", status: "failed" }, on, ["open", "reveal", "favorite"]],
  ] as const)("%s", (_n, over, state, want) => {
    expect(ids(cardActions(msg(over as Partial<ChatMessage>), state))).toEqual(want);
  });

  it("pause calls carry the flipped flag and go disabled offline", () => {
    const [pause] = cardActions(msg({ direction: "out", status: "sending", fileSize: 500 * MIB }), { missing: false, online: false });
    expect(pause).toMatchObject({ labelKey: "chat.pauseSend", disabled: true, call: { op: "setSendPaused", paused: true } });
    const [, resume] = cardActions(msg({ status: "paused" }), on);
    expect(resume).toMatchObject({ labelKey: "task.resume", disabled: false, call: { op: "setReceivePaused", paused: false } });
    const [cancel] = cardActions(msg({ status: "receiving" }), { missing: false, online: false });
    expect(cancel).toMatchObject({ labelKey: "chat.cancelReceive", destructive: true, disabled: false });
  });
});

describe("large files", () => {
  const big = 1.5 * GIB;
  it.each([
    ["outgoing sending", { direction: "out", status: "sending" }, on, ["senderPause", "resend", "cancelSend"]],
    ["outgoing paused", { direction: "out", status: "paused" }, on, ["senderResume", "resend", "cancelSend"]],
    ["outgoing paused, missing", { direction: "out", status: "paused" }, { missing: true, online: true }, ["resend", "cancelSend"]],
    ["incoming receiving", { direction: "in", status: "receiving" }, on, ["receiverPause", "resend", "cancelReceive"]],
    ["done", { direction: "out", status: "done" }, on, []],
  ] as const)("transfer actions: %s", (_n, over, state, want) => {
    expect(ids(transferActions(msg({ fileSize: big, ...(over as Partial<ChatMessage>) }), state))).toEqual(want);
  });

  it("the resend of a moving transfer is disabled; cancel sending calls cancelReceive", () => {
    const list = transferActions(msg({ fileSize: big, direction: "out", status: "sending" }), { missing: false, online: false });
    expect(list.map((a) => [a.labelKey, a.disabled, a.destructive])).toEqual([
      ["chat.pauseSend", true, false],
      ["chat.resend", true, false],
      ["chat.cancelSend", false, true],
    ]);
    expect(list[2].call).toEqual({ op: "cancelReceive" });
  });

  it.each([
    ["failed with 40 % sent", { transferred: 0.4 * big }, on, ["resumeSend", "resend", "open", "reveal", "favorite"]],
    ["failed with nothing sent", { transferred: 0 }, on, ["resend", "open", "reveal", "favorite"]],
    ["failed with all sent", { transferred: big }, on, ["resend", "open", "reveal", "favorite"]],
  ] as const)("file actions: %s", (_n, over, state, want) => {
    const list = fileActions(msg({ fileSize: big, direction: "out", status: "failed", ...(over as Partial<ChatMessage>) }), state);
    expect(ids(list)).toEqual(want);
    for (const a of list.filter((x) => x.id === "resend" || x.id === "resumeSend")) expect(a.call).toEqual({ op: "retrySend" });
  });

  it("file actions show during the transfer of a large file, not of a smaller one", () => {
    expect(ids(fileActions(msg({ fileSize: big, status: "receiving" }), on))).toEqual(["open", "reveal", "favorite"]);
    expect(ids(fileActions(msg({ fileSize: 500 * MIB, status: "receiving" }), on))).toEqual([]);
  });

  it("resume send is disabled offline", () => {
    const [resume] = fileActions(msg({ fileSize: big, direction: "out", status: "failed", transferred: GIB }), { missing: false, online: false });
    expect(resume).toMatchObject({ id: "resumeSend", labelKey: "chat.resumeSend", disabled: true });
  });
});

describe("other cards and clicks", () => {
  it.each([
    ["note card, incoming receiving", { status: "receiving" }, ["receiverPause", "cancelReceive"]],
    ["note card, done", { status: "done" }, ["open", "reveal", "favorite"]],
    ["note card, outgoing sending", { direction: "out", status: "sending" }, []],
  ] as const)("%s", (_n, over, want) => {
    expect(ids(noteCardActions(msg(over as Partial<ChatMessage>), on))).toEqual(want);
  });

  it.each([
    ["video receiving", { status: "receiving" }, { video: true }, ["receiverPause", "cancelReceive"]],
    ["video outgoing sending", { direction: "out", status: "sending" }, { video: true }, ["open", "reveal", "favorite"]],
    ["media image done", { status: "done" }, { image: true }, []],
    ["media audio done", { status: "done" }, {}, ["open", "reveal", "favorite"]],
    ["media audio outgoing sending", { direction: "out", status: "sending" }, {}, []],
  ] as const)("%s", (_n, over, opts, want) => {
    expect(ids(previewCardActions(msg(over as Partial<ChatMessage>), on, opts))).toEqual(want);
  });

  it.each([
    [10 * MIB, "/d/a", false, true],
    [500 * MIB, "/d/a", false, true],
    [1.5 * GIB, "/d/a", false, false],
    [10 * MIB, "/d/a", true, false],
    [10 * MIB, null, false, false],
  ])("size %d path %s missing %s opens %s", (size, path, missing, want) => {
    expect(opensOnClick(msg({ fileSize: size, filePath: path }), { missing })).toBe(want);
  });

  it("runs each call through the conversation's actions", () => {
    const a = { ...NO_ACTIONS, setSendPaused: vi.fn(), cancelReceive: vi.fn(), retryFile: vi.fn(), openFile: vi.fn() };
    const m = msg({ fileSize: 1.5 * GIB, direction: "out", status: "sending" });
    const [pause, resend, cancel] = transferActions(m, on);
    runFileAction(pause, m, a);
    runFileAction(resend, m, a); // disabled: nothing
    runFileAction(cancel, m, a);
    expect(a.setSendPaused).toHaveBeenCalledWith("m1", true);
    expect(a.retryFile).not.toHaveBeenCalled();
    expect(a.cancelReceive).toHaveBeenCalledWith("m1", "p1");
    const done = msg({ status: "done" });
    runFileAction(cardActions(done, on)[0], done, a);
    expect(a.openFile).toHaveBeenCalledWith("/d/a.bin");
  });
});
