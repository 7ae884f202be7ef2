import { describe, expect, it } from "vitest";
import type { PeerInfo, TrustedPeer } from "../../bridge/types";
import { pickerGroups, toggleSelection } from "./groups";

const peer = (id: string, nickname = id, platform = "linux"): PeerInfo => ({ id, nickname, ip: "10.0.0.2", port: 47811, lastSeen: 0, platform });
const trust = (id: string, level: number, nickname = `t-${id}`): TrustedPeer => ({ id, nickname, level, since: 0 }) as TrustedPeer;

describe("picker groups", () => {
  it("sorts trusted peers online first, then by level, else in list order", () => {
    const g = pickerGroups({
      online: [peer("b"), peer("d")],
      trusted: [trust("a", 2), trust("b", 1), trust("c", 1), trust("d", 2), trust("e", 2)],
      offline: [],
      shadows: [],
    });
    expect(g.trusted.map((e) => e.id)).toEqual(["d", "b", "a", "e", "c"]);
    const b = g.trusted.find((e) => e.id === "b")!;
    expect([b.name, b.address, b.trustedOffline]).toEqual(["b", "10.0.0.2:47811", false]);
    const a = g.trusted.find((e) => e.id === "a")!;
    expect([a.name, a.online, a.address, a.trustedOffline]).toEqual(["t-a", false, null, true]);
  });

  it("lists a device that is online and trusted only among the trusted", () => {
    const g = pickerGroups({ online: [peer("x"), peer("y")], trusted: [trust("x", 1)], offline: [{ id: "x", name: "x" }], shadows: [] });
    expect(g.trusted.map((e) => e.id)).toEqual(["x"]);
    expect(g.stranger.map((e) => e.id)).toEqual(["y"]);
  });

  it("puts online strangers before offline conversations, without trusted or shadow ones", () => {
    const g = pickerGroups({
      online: [peer("s1")],
      trusted: [trust("t1", 1)],
      offline: [{ id: "123456789", name: "phone" }, { id: "t1", name: "t" }, { id: "shadow-a", name: "sh" }, { id: "s1", name: "dup" }],
      shadows: [{ id: "shadow-a", name: "Clone" }],
    });
    expect(g.stranger.map((e) => [e.id, e.online, e.platform])).toEqual([
      ["s1", true, "linux"],
      ["123456789", false, "android"],
    ]);
    expect(g.shadow).toEqual([{ id: "shadow-a", name: "Clone", online: true, level: 0, platform: "", address: null, shadow: true, trustedOffline: false }]);
  });

  it("is empty with no device of any kind", () => {
    const g = pickerGroups({ online: [], trusted: [], offline: [], shadows: [] });
    expect([g.shadow, g.trusted, g.stranger]).toEqual([[], [], []]);
  });
});

it("keeps the selection in the order of choosing", () => {
  let s: string[] = [];
  for (const id of ["b", "a", "c", "a"]) s = toggleSelection(s, id);
  expect(s).toEqual(["b", "c"]);
});
