// @vitest-environment jsdom
import { act, createElement } from "react";
import { Tooltip } from "radix-ui";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../bridge/types";
import { settle as settleTimers } from "../../test/helpers";
import { testMessage } from "../../test/testMessage";

const fetchLinkPreview = vi.fn();
vi.mock("../../bridge/api", () => ({
  commands: {
    i18nLoad: () => Promise.reject(new Error("none")),
    i18nSetLang: () => Promise.resolve(null),
  },
}));

const { TextBubble } = await import("./TextBubble");
const { createPageCaches, PageCachesContext } = await import("./caches");
const caches = createPageCaches({ fetchLinkPreview: (url: string) => fetchLinkPreview(url), readTextPreview: async () => null });

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function msg(over: Partial<ChatMessage>): ChatMessage {
  return testMessage({ id: "m1", peerName: "Peer", text: "", ...over });
}

let cleanup: (() => void) | null = null;
beforeEach(() => {
  fetchLinkPreview.mockReset();
  caches.linkPreviews.clear();
});
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

function mount(m: ChatMessage) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(createElement(PageCachesContext.Provider, { value: caches }, createElement(Tooltip.Provider, null, createElement(TextBubble, { m })))),
  );
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  return host;
}

const q = (host: HTMLElement, id: string) => host.querySelector<HTMLElement>(`[data-testid=${id}]`);
const settle = () => act(settleTimers);

describe("text bubble", () => {
  const share = "【Cats】 https://b23.tv/Ab12 复制此链接";

  it("shows a share text plainly until its video preview arrives, then only the link card", async () => {
    let answer!: (v: unknown) => void;
    fetchLinkPreview.mockReturnValue(new Promise((r) => (answer = r)));
    const host = mount(msg({ text: share }));
    expect(q(host, "text-bubble")?.dataset.form).toBe("plain");
    expect(q(host, "link-card")).toBeNull();
    expect(fetchLinkPreview).toHaveBeenCalledWith("https://b23.tv/Ab12");
    answer({ url: "https://www.bilibili.com/video/BV1", title: "Cats at play", cover: null, author: "Mia", site: "bilibili", duration: 61 });
    await settle();
    expect(q(host, "text-bubble")).toBeNull();
    const card = q(host, "link-card")!;
    expect(card.textContent).toContain("Bilibili");
    expect(card.textContent).toContain("Cats at play");
    expect(card.textContent).toContain("Mia · 1:01");
  });

  it("keeps the plain bubble when the preview fails, and asks again next time", async () => {
    fetchLinkPreview.mockRejectedValue(new Error("unknown command"));
    let host = mount(msg({ text: share }));
    await settle();
    expect(q(host, "text-bubble")?.dataset.form).toBe("plain");
    expect(q(host, "link-card")).toBeNull();
    cleanup?.();
    fetchLinkPreview.mockResolvedValue(null);
    host = mount(msg({ text: share }));
    await settle();
    expect(q(host, "link-card")).toBeNull();
    expect(fetchLinkPreview).toHaveBeenCalledTimes(2);
  });

  it("asks nothing for texts without video links, nor for Markdown or rich ones", async () => {
    for (const m of [
      msg({ text: "see https://example.com/x" }),
      msg({ text: "**bold** https://b23.tv/x" }),
      msg({ text: '<div data-corvane-rich="1"><a href="https://b23.tv/x">x</a></div>', rich: true }),
    ]) {
      mount(m);
      await settle();
      cleanup?.();
    }
    expect(fetchLinkPreview).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<ChatMessage>, string, boolean, boolean]>([
    // name, message, form, counter, action bar
    ["short plain", { text: "hello" }, "plain", false, false],
    ["150 characters", { text: "a".repeat(150) }, "plain", false, true],
    ["250 characters", { text: "a".repeat(250) }, "plain", true, true],
    ["bold is Markdown", { text: `**b** ${"a".repeat(150)}` }, "markdown", false, true],
    ["the same with the rich flag", { text: "**b** word", rich: true }, "rich", false, false],
    ["short rich", { text: '<div data-corvane-rich="1"><p>hi</p></div>', rich: true }, "rich", false, false],
    ["long rich counts its plain text", { text: `<div data-corvane-rich="1"><p><b>${"r".repeat(201)}</b></p></div>`, rich: true }, "rich", true, false],
  ])("%s", (_, over, form, counter, actions) => {
    const host = mount(msg(over));
    expect(host.querySelector<HTMLElement>("[data-form]")?.dataset.form).toBe(form);
    expect(!!q(host, "bubble-count")).toBe(counter);
    expect(!!q(host, "bubble-actions") && !!q(host, "bubble-send")).toBe(actions);
  });

  it("offers recall only on outgoing texts that are no favourites", () => {
    const long = "a".repeat(120);
    expect(!!q(mount(msg({ text: long, direction: "out" })), "bubble-recall")).toBe(true);
    cleanup?.();
    expect(!!q(mount(msg({ text: long, direction: "out", favorited: true })), "bubble-recall")).toBe(false);
    cleanup?.();
    expect(!!q(mount(msg({ text: long })), "bubble-recall")).toBe(false);
  });
});
