// Links inside message texts.

export type Segment = { text: string; url?: undefined } | { text: string; url: string };

const LINK = /https?:\/\/[^\s<>"'`]+/gi;
const TRAILING = /[.,;:!?，。！？、)\]】》）"']+$/u;

// The text as plain runs and links; trailing punctuation stays text.
export function linkify(text: string): Segment[] {
  const out: Segment[] = [];
  let last = 0;
  for (const m of text.matchAll(LINK)) {
    const start = m.index ?? 0;
    const url = m[0].replace(TRAILING, "");
    if (!url.includes("://") || url.endsWith("://")) continue;
    if (start > last) out.push({ text: text.slice(last, start) });
    out.push({ text: url, url });
    last = start + url.length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}
