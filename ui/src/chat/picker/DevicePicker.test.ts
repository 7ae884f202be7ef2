// @vitest-environment jsdom
import { act, createElement } from "react";
import { Tooltip } from "radix-ui";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { PeerInfo } from "../../bridge/types";
import { createPickerController, DevicePickerProvider, type PickerController } from "./DevicePicker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const peer = (id: string): PeerInfo => ({ id, nickname: id, ip: "10.0.0.9", port: 47811, lastSeen: 0, platform: "linux" });
let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

function mount(online: PeerInfo[]): PickerController {
  const controller = createPickerController();
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(createElement(Tooltip.Provider, null, createElement(DevicePickerProvider, { controller, online, trusted: [], offline: [], shadows: [] }))));
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  return controller;
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-testid=picker-row]")];
const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`);

describe("device picker", () => {
  it("a second request answers the first with none and starts with an empty selection", async () => {
    const c = mount([peer("a"), peer("b")]);
    let first: Promise<string[] | null>;
    act(() => void (first = c.pickDevice()));
    act(() => rows()[0].click());
    let second: Promise<string[] | null>;
    act(() => void (second = c.pickDevice({ title: "Forward" })));
    await expect(first!).resolves.toBeNull();
    expect(rows().some((r) => r.getAttribute("aria-selected") === "true")).toBe(false);
    expect((q("picker-send") as HTMLButtonElement).disabled).toBe(true);
    act(() => rows()[1].click());
    act(() => rows()[0].click());
    act(() => q("picker-send")!.click());
    await expect(second!).resolves.toEqual(["b", "a"]);
    expect(q("device-picker")).toBeNull();
  });

  it("a double click answers with that one device even when others are selected", async () => {
    const c = mount([peer("a"), peer("b")]);
    let p: Promise<string[] | null>;
    act(() => void (p = c.pickDevice()));
    act(() => rows()[0].click());
    act(() => rows()[1].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await expect(p!).resolves.toEqual(["b"]);
  });

  it("with no device shows only the empty state and cancels on close", async () => {
    const c = mount([]);
    let p: Promise<string[] | null>;
    act(() => void (p = c.pickDevice()));
    expect(q("picker-empty")).not.toBeNull();
    expect(q("picker-send")).toBeNull();
    act(() => document.querySelector<HTMLElement>(".dialog-close")!.click());
    await expect(p!).resolves.toBeNull();
  });
});
