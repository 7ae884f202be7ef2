import { describe, expect, it } from "vitest";
import { cryptoIndex, randomName } from "./randomName";

const seq = (...values: number[]) => {
  let i = 0;
  return (n: number) => values[i++ % values.length] % n;
};

describe("random names", () => {
  it("English: two words and one blank; Chinese: two words and no blank", () => {
    const pick = cryptoIndex(globalThis.crypto);
    for (let i = 0; i < 20; i++) {
      expect(randomName("en-US", "", pick)).toMatch(/^[A-Z][a-z]+ [A-Z][a-z]+$/);
      expect(randomName("zh-CN", "", pick)).toMatch(/^[\u4e00-\u9fff]+的小[\u4e00-\u9fff]+$/);
    }
  });

  it("never gives the name already in the field", () => {
    expect(randomName("en-US", " Quiet Whale ", seq(0, 0, 0, 0, 1, 1))).toBe("Happy Fox");
    // All eight draws equal the current name: the fixed fallbacks.
    expect(randomName("en-US", "Happy Fox", seq(1))).toBe("Quiet Whale");
    expect(randomName("en-US", "Quiet Whale", seq(0))).toBe("Quiet Fox");
    expect(randomName("zh-CN", "安静的小鲸鱼", seq(0))).toBe("安静的小柴犬");
  });

  it("falls back to the ordinary random source", () => {
    const pick = cryptoIndex(undefined);
    for (let i = 0; i < 50; i++) expect(pick(8)).toBeLessThan(8);
  });
});
