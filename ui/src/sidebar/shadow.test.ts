import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../bridge/types";
import {
  appendShadowMessage,
  displayedShadows,
  newShadowId,
  parseShadowPeers,
  reorderShadow,
  reorderStep,
  shadowDisplayName,
  shadowSenderName,
} from "./shadow";

const t = (key: string, p?: Record<string, string | number>) => (key === "sidebar.shadowName" ? `Clone${p?.n}` : key);

describe("shadow devices", () => {
  it("ids: shadow-, the time in base 36 and four base-36 characters", () => {
    expect(newShadowId(1_700_000_000_000, () => 35)).toBe(`shadow-${(1_700_000_000_000).toString(36)}zzzz`);
  });

  it("loading drops broken entries; nothing usable gives null", () => {
    expect(parseShadowPeers([{ id: "shadow-a", name: "A", pinned: true }, { id: "peer-b" }, 3, { id: "shadow-c" }])).toEqual([
      { id: "shadow-a", name: "A", pinned: true },
      { id: "shadow-c", name: "", pinned: false },
    ]);
    expect(parseShadowPeers([{ id: 5 }])).toBeNull();
    expect(parseShadowPeers({})).toBeNull();
  });

  it("names: alias, own name, else the numbered clone of its place", () => {
    const list = [{ id: "shadow-a", name: "" }, { id: "shadow-b", name: "Lab" }];
    expect(shadowDisplayName(list[0], 0, {}, t)).toBe("Clone1");
    expect(shadowDisplayName(list[1], 1, {}, t)).toBe("Lab");
    expect(shadowDisplayName(list[0], 0, { "shadow-a": "Mine" }, t)).toBe("Mine");
    expect(shadowSenderName(list, "shadow-a", {}, t)).toBe("Clone1");
    expect(shadowSenderName(list, "shadow-zz", {}, t)).toBe("status.unknownDevice");
  });

  it("pinned ones are shown first", () => {
    const list = [{ id: "a", name: "" }, { id: "b", name: "", pinned: true }, { id: "c", name: "" }];
    expect(displayedShadows(list).map((s) => s.id)).toEqual(["b", "a", "c"]);
  });

  it("a drag step moves the device to its neighbour's place", () => {
    const list = ["a", "b", "c", "d"].map((id) => ({ id, name: "" }));
    const step = reorderStep(["a", "b", "c", "d"], ["a", "c", "b", "d"]);
    expect(step).toEqual({ id: "b", target: "c" });
    expect(reorderShadow(list, step!.id, step!.target)!.map((s) => s.id)).toEqual(["a", "c", "b", "d"]);
    const down = reorderStep(["a", "b", "c", "d"], ["b", "a", "c", "d"]);
    expect(reorderShadow(list, down!.id, down!.target)!.map((s) => s.id)).toEqual(["b", "a", "c", "d"]);
    expect(reorderStep(["a", "b"], ["a", "b"])).toBeNull();
  });

  it("a pinned device cannot move past an unpinned one", () => {
    const list = [{ id: "a", name: "", pinned: true }, { id: "b", name: "" }];
    expect(reorderShadow(list, "a", "b")).toBeNull();
  });

  it("keeps the newest 500 messages", () => {
    let list: ChatMessage[] = [];
    for (let i = 0; i < 501; i++) list = appendShadowMessage(list, { id: String(i) } as ChatMessage);
    expect(list).toHaveLength(500);
    expect(list[0].id).toBe("1");
  });
});
