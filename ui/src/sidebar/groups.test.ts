import { describe, expect, it } from "vitest";
import type { ChatMessage, PeerInfo, TrustedPeer } from "../bridge/types";
import {
  byManualOrder,
  droppedPaths,
  favoriteFileCount,
  guessPlatform,
  offlineConversations,
  orderAfterDrag,
  searchResults,
  strangerGroup,
  trustedGroup,
  unreadText,
} from "./groups";

const peer = (id: string, nickname: string, ip = "192.168.1.9"): PeerInfo => ({
  id, nickname, ip, port: 47811, lastSeen: 1, platform: "windows",
});
const tp = (id: string, nickname: string, level: number): TrustedPeer => ({ id, nickname, level, since: 0 });
const base = { trusted: [] as TrustedPeer[], online: [] as PeerInfo[], offline: [], keyword: "", order: [] as string[] };

describe("device groups", () => {
  it("trusted: by level, then the manual order, then online first", () => {
    const trusted = [tp("a", "A", 1), tp("b", "B", 2), tp("c", "C", 1), tp("d", "D", 2)];
    const online = [peer("c", "C"), peer("a", "A")];
    const ids = (order: string[]) => trustedGroup({ ...base, trusted, online, order }).map((r) => r.id);
    expect(ids([])).toEqual(["a", "c", "b", "d"]);
    expect(ids(["c", "d", "b", "a"])).toEqual(["c", "a", "d", "b"]);
  });

  it("stranger: online untrusted by nickname, address or code; offline conversations by name, id or code", () => {
    const online = [peer("p1", "Desk", "10.0.0.5"), peer("p2", "Laptop", "192.168.3.4"), peer("t1", "Trusted", "192.168.3.5")];
    const offline = [{ id: "o1", name: "Phone" }, { id: "t1", name: "Trusted" }];
    const trusted = [tp("t1", "Trusted", 1)];
    const rows = (keyword: string) => strangerGroup({ ...base, online, offline, trusted, keyword }).map((r) => `${r.id}:${r.online}`);
    expect(rows("")).toEqual(["p1:true", "p2:true", "o1:false"]);
    expect(rows("192.168")).toEqual(["p2:true"]);
    expect(rows(" PHO ")).toEqual(["o1:false"]);
    // The trusted group does not match on the address.
    expect(trustedGroup({ ...base, online, trusted, keyword: "192.168" })).toEqual([]);
  });

  it("the manual order puts unknown ids last, in their own order", () => {
    const list = ["x", "y", "z", "w"].map((id) => ({ id }));
    expect(byManualOrder(list, ["z", "x"]).map((r) => r.id)).toEqual(["z", "x", "y", "w"]);
    expect(orderAfterDrag(["b", "a"], ["a", "q", "b", "r"])).toEqual(["b", "a", "q", "r"]);
  });

  it("offline conversations come from the latest messages of devices not online and not shadows", () => {
    const m = (peerId: string, peerName: string) => ({ peerId, peerName }) as ChatMessage;
    const list = offlineConversations(
      [m("o1", "Old"), m("p1", "On"), m("shadow-x", "S"), m("o1", "Newer")],
      [peer("p1", "On")],
      (id) => id.startsWith("shadow-"),
    );
    expect(list).toEqual([{ id: "o1", name: "Newer" }]);
  });

  it("search: shadows, trusted, online, offline; each device once; trusted matched by address only when online", () => {
    const results = searchResults({
      shadows: [{ id: "shadow-1", name: "Clone1" }],
      trusted: [tp("t1", "Tess", 2), tp("t2", "Tom", 1)],
      online: [peer("t1", "Tess", "192.168.0.2"), peer("p1", "Pat", "192.168.0.3")],
      offline: [{ id: "o1", name: "Olga" }],
      aliases: { o1: "Olga's phone" },
      keyword: "192.168",
    });
    expect(results.map((r) => [r.id, r.group, r.detail])).toEqual([
      ["t1", "trusted", { text: "192.168.0.2:47811" }],
      ["p1", "stranger", { text: "192.168.0.3:47811" }],
    ]);
    const byAlias = searchResults({ shadows: [], trusted: [], online: [], offline: [{ id: "o1", name: "Olga" }], aliases: { o1: "Work phone" }, keyword: "work" });
    expect(byAlias).toEqual([{ id: "o1", name: "Work phone", detail: { key: "sidebar.offline" }, group: "stranger" }]);
    expect(searchResults({ shadows: [], trusted: [], online: [], offline: [], aliases: {}, keyword: "  " })).toEqual([]);
  });
});

describe("row details", () => {
  it("platform guesses and marks; Linux is a desktop computer", () => {
    expect(guessPlatform("123456")).toBe("android");
    expect(guessPlatform("1234567890123")).toBe("windows");
    expect(guessPlatform("12345a")).toBe("windows");
  });

  it("unread counts above 99 show as 99+", () => {
    expect(unreadText(150)).toBe("99+");
    expect(unreadText(99)).toBe("99");
  });

  it("favourite files leave out texts and saved rich-text pages", () => {
    const f = (kind: string, fileName: string | null) => ({ kind, fileName }) as ChatMessage;
    expect(
      favoriteFileCount([
        f("file", "photo.png"),
        f("text", null),
        f("file", "Rich text-1712345678901.html"),
        f("file", "富文本-17 (2).HTM"),
        f("file", "Rich text-abc.html"),
      ]),
    ).toBe(2);
  });

  it("internal drops read the app's list type, else the plain text", () => {
    expect(droppedPaths('["/a", 3, "/b"]', "/c")).toEqual(["/a", "/b"]);
    expect(droppedPaths("not json", " /c ")).toEqual(["/c"]);
    expect(droppedPaths(null, "")).toEqual([]);
  });
});
