import { describe, expect, it } from "vitest";
import { makeCache, readCapped, readLinkPreview } from "./caches";
import { deferred } from "../../test/helpers";

describe("page caches", () => {
  it("asks once per key while a request runs and keeps only answers", async () => {
    const asked: string[] = [];
    const answers: ReturnType<typeof deferred<string | null>>[] = [];
    const cache = makeCache<string>((k) => {
      asked.push(k);
      const d = deferred<string | null>();
      answers.push(d);
      return d.promise;
    });
    const a = cache.load("u");
    const b = cache.load("u");
    expect(asked).toEqual(["u"]);
    answers[0].resolve(null);
    expect(await a).toBeNull();
    expect(await b).toBeNull();
    expect(cache.peek("u")).toBeUndefined();

    const c = cache.load("u");
    answers[1].reject(new Error("unknown command"));
    expect(await c).toBeNull();
    expect(cache.peek("u")).toBeUndefined();

    const d = cache.load("u");
    answers[2].resolve("card");
    expect(await d).toBe("card");
    expect(await cache.load("u")).toBe("card");
    expect(asked).toEqual(["u", "u", "u"]);
  });

  it("reads a link preview and refuses covers that are not inline pictures", () => {
    expect(readLinkPreview(null, "https://b23.tv/x")).toBeNull();
    expect(readLinkPreview("nope", "https://b23.tv/x")).toBeNull();
    expect(
      readLinkPreview({ title: "T", cover: "https://cdn.example/c.jpg", site: "bilibili", duration: 61, author: "A" }, "https://b23.tv/x"),
    ).toEqual({ url: "https://b23.tv/x", title: "T", cover: null, author: "A", site: "bilibili", duration: 61 });
    const png = "data:image/png;base64,AAAA";
    expect(readLinkPreview({ url: "https://v.douyin.com/y", title: "D", cover: png, site: "douyin", duration: "x" }, "u")).toMatchObject({
      url: "https://v.douyin.com/y",
      cover: png,
      duration: null,
      author: null,
    });
  });
});

describe("readCapped", () => {
  const body = (text: string, headers: Record<string, string> = {}) => new Response(text, { headers });
  it.each<[string, Response, number, string | null]>([
    ["within the cap", body("<p>hé</p>"), 10, "<p>hé</p>"],
    ["exactly at the cap, counted in bytes", body("é".repeat(5)), 10, "é".repeat(5)],
    ["one byte over", body("é".repeat(5) + "x"), 10, null],
    ["a declared length over the cap", body("short", { "content-length": "999" }), 10, null],
    ["empty", body(""), 10, ""],
  ])("%s", async (_, res, max, want) => expect(await readCapped(res, max)).toBe(want));
});
