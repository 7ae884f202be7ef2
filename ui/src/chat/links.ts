// Links inside message texts.

export type Segment = { text: string; url?: undefined } | { text: string; url: string };

const LINK = /https?:\/\/[^\s<>"'`]+/gi;
const TRAILING = /[.,;:!?，。！？、)\]】》）"']+$/u;

// What a link's text must start with to leave the page: a scheme, two
// slashes and the first character of a host. "http:/asset" would resolve to
// this page's own server and "https:/host" to a path of it.
const ABSOLUTE_WEB = /^https?:\/\/[^/\\?#\s@]/i;

// The address a click on a link may hand to the desktop's browser: only an
// absolute http(s) address with a host, taken from the resolved form
// (`resolved`, the anchor's href) when the written text (`raw`) is itself
// absolute. Anything else opens nothing.
export function openableUrl(raw: string | null | undefined, resolved: string | null | undefined = raw): string | null {
  if (typeof raw !== "string" || typeof resolved !== "string") return null;
  if (!ABSOLUTE_WEB.test(raw.trim())) return null;
  let url: URL;
  try {
    url = new URL(resolved);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (!url.hostname) return null;
  return url.href;
}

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
