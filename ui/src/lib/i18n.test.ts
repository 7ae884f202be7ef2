import { describe, expect, it } from "vitest";
import { createI18n, lookup, rowsToMap, waitAtMost } from "./i18n";
import { memoryStorage } from "./memoryStorage";

const rows = rowsToMap([
  { key: "a.b", zh: "甲", en: "", module: "m" },
  { key: "greet", zh: "你好 {name}", en: "  Hello {name}, {n} of {m}  ", module: "m" },
  { key: "", zh: "空", en: "empty", module: "m" },
]);

describe("translation lookup", () => {
  it.each([
    ["zh text in English when en is empty", "en-US", "a.b", undefined, "甲"],
    ["zh text in Chinese", "zh-CN", "a.b", undefined, "甲"],
    ["the key itself without a row", "zh-CN", "x.y", undefined, "x.y"],
    ["trimmed, named placeholders only", "en-US", "greet", { n: 5, name: "Kelvo" }, "Hello Kelvo, 5 of {m}"],
    ["Chinese placeholders", "zh-CN", "greet", { name: "甲" }, "你好 甲"],
  ] as const)("%s", (_n, lang, key, params, expected) => {
    expect(lookup(rows, lang, key, params)).toBe(expected);
  });

  it("drops rows without a key", () => {
    expect(rows.has("")).toBe(false);
  });
});

function store(initial: Record<string, string> = {}, opts: { loadFails?: boolean; setFails?: boolean } = {}) {
  const storage = memoryStorage();
  for (const [k, v] of Object.entries(initial)) storage.setItem(k, v);
  const coreLangs: string[] = [];
  const docLangs: string[] = [];
  const i18n = createI18n({
    storage,
    load: () => (opts.loadFails ? Promise.reject("no db") : Promise.resolve({ rows: [{ key: "k", zh: "中", en: "En", module: "" }] })),
    setCoreLang: (l) => (coreLangs.push(l), opts.setFails ? Promise.reject("x") : Promise.resolve(null)),
    setDocumentLang: (l) => docLangs.push(l),
  });
  return { i18n, storage, coreLangs, docLangs };
}

describe("translation store", () => {
  it.each([
    [{}, "en-US"],
    [{ "corvane.lang": "fr" }, "en-US"],
    [{ "corvane.lang": "zh-CN" }, "zh-CN"],
  ])("stored %j starts as %s", (stored, lang) => {
    expect(store(stored).i18n.lang()).toBe(lang);
  });

  it("loads at start, then tells the core the language", async () => {
    const { i18n, coreLangs, docLangs } = store({ "corvane.lang": "zh-CN" });
    const before = i18n.version();
    await i18n.loadAtStart();
    expect(i18n.t("k")).toBe("中");
    expect(i18n.version()).toBeGreaterThan(before);
    expect(docLangs).toEqual(["zh-CN"]);
    expect(coreLangs).toEqual(["zh-CN"]);
  });

  it("a failed load leaves keys showing as themselves", async () => {
    const { i18n, coreLangs } = store({}, { loadFails: true });
    await i18n.loadAtStart();
    expect(i18n.t("k")).toBe("k");
    expect(coreLangs).toEqual(["en-US"]);
  });

  it("switching stores the language, notifies, and ignores a failing core", async () => {
    const { i18n, storage, coreLangs, docLangs } = store({}, { setFails: true });
    await i18n.loadAtStart();
    let told = 0;
    i18n.subscribe(() => (told += 1));
    i18n.setLang("zh-CN");
    expect(storage.getItem("corvane.lang")).toBe("zh-CN");
    expect(docLangs.at(-1)).toBe("zh-CN");
    expect(told).toBe(1);
    expect(i18n.t("k")).toBe("中");
    await Promise.resolve();
    // The same language again calls nothing.
    i18n.setLang("zh-CN");
    expect(told).toBe(1);
    expect(coreLangs).toEqual(["en-US", "zh-CN"]);
  });

  it("reload passes its failure to the caller", async () => {
    const { i18n } = store({}, { loadFails: true });
    await expect(i18n.reload()).rejects.toBe("no db");
  });
});

describe("bounded wait for the translations", () => {
  it("ends at the time-out when the load hangs, and at once when it fails", async () => {
    let fire!: () => void;
    let settled = false;
    const hang = waitAtMost(new Promise(() => {}), 3000, (fn) => (fire = fn));
    void hang.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    fire();
    await hang;
    expect(settled).toBe(true);
    await expect(waitAtMost(Promise.reject(new Error("x")), 3000, () => null)).resolves.toBeUndefined();
  });
});
