// Random device names: an adjective and a noun of the current language.

import type { Lang } from "./prefs";

const WORDS: Record<Lang, { adjectives: string[]; nouns: string[]; joiner: string }> = {
  "zh-CN": {
    adjectives: ["安静的", "快乐的", "勇敢的", "温柔的", "调皮的", "闪亮的", "悠闲的", "神秘的", "元气的", "软萌的", "机灵的", "沉稳的", "自由的", "浪漫的", "酷酷的", "发光的"],
    nouns: ["小鲸鱼", "小柴犬", "小狐狸", "小熊猫", "小云朵", "小月亮", "小星星", "小海豚", "小柠檬", "小柿子", "小土豆", "小汤圆", "小兔子", "小恐龙", "小蘑菇", "小冒险家"],
    joiner: "",
  },
  "en-US": {
    adjectives: ["Quiet", "Happy", "Brave", "Gentle", "Clever", "Sunny", "Calm", "Lucky"],
    nouns: ["Whale", "Fox", "Panda", "Cloud", "Moon", "Star", "Dolphin", "Bunny"],
    joiner: " ",
  },
};

const DRAWS = 8;

// An index below n: cryptographic when the page offers it.
export type RandomIndex = (n: number) => number;

export function randomName(lang: Lang, current: string, pick: RandomIndex): string {
  const { adjectives, nouns, joiner } = WORDS[lang];
  const taken = current.trim();
  for (let i = 0; i < DRAWS; i++) {
    const name = adjectives[pick(adjectives.length)] + joiner + nouns[pick(nouns.length)];
    if (name !== taken) return name;
  }
  const first = adjectives[0] + joiner + nouns[0];
  return first !== taken ? first : adjectives[0] + joiner + nouns[1];
}

export function cryptoIndex(crypto: { getRandomValues?: (a: Uint32Array) => Uint32Array } | undefined): RandomIndex {
  return (n) => {
    if (crypto?.getRandomValues) {
      const a = new Uint32Array(1);
      crypto.getRandomValues(a);
      return a[0] % n;
    }
    return Math.floor(Math.random() * n);
  };
}
