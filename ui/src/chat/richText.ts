// Rich texts: the marker, the sanitiser every piece of peer markup passes,
// plain text of rich HTML, Markdown, and saved rich-text file names.
// Markup is only ever parsed in inert documents (DOMParser): nothing in it
// runs or loads while it is looked at.

import DOMPurify, { type Config } from "dompurify";
import MarkdownIt from "markdown-it";

export const RICH_MARKER = 'data-corvane-rich="1"';

const ALLOWED_TAGS = [
  "b", "strong", "i", "em", "u", "s", "br", "div", "p", "span", "a", "img",
  "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "code", "pre", "hr",
];
const ALLOWED_ATTR = ["href", "src", "alt", "class", "width", "height"];

// A web link names its host: "http:/path" would point into this page's own
// server, so it loses its href like any other scheme.
const LINK_URL = /^(?:https?:\/\/[^/\\?#\s@]|mailto:)/i;
// Pictures in peer markup come only inline: a remote source would tell the
// sender when and from where the message was read.
const IMAGE_URL = /^data:image\/(?:png|jpe?g|gif|webp|bmp);base64,/i;

const CONFIG: Config = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|data:image\/(?:png|jpe?g|gif|webp|bmp);base64,)/i,
  KEEP_CONTENT: true,
  WHOLE_DOCUMENT: false,
};

type Purifier = ReturnType<typeof DOMPurify>;
let purifier: Purifier | null = null;

function purify(): Purifier {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (typeof el.getAttribute !== "function") return;
    const tag = el.tagName.toLowerCase();
    const href = el.getAttribute("href");
    if (href !== null && !(tag === "a" && LINK_URL.test(href))) el.removeAttribute("href");
    const src = el.getAttribute("src");
    if (src !== null && !(tag === "img" && IMAGE_URL.test(src))) el.removeAttribute("src");
    const classes = (el.getAttribute("class") ?? "").split(/\s+/);
    if (tag === "img" && classes.includes("composer-image")) el.setAttribute("class", "composer-image");
    else if (tag === "span" && classes.includes("composer-image-item")) el.setAttribute("class", "composer-image-item");
    else el.removeAttribute("class");
  });
  purifier = p;
  return p;
}

function inert(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

export const isRich = (text: string | null | undefined) => typeof text === "string" && text.includes(RICH_MARKER);

// The bare content of the first marked division (else of the body), cleaned
// to the allow-list.
export function sanitize(html: string): string {
  const doc = inert(String(html ?? ""));
  const root = doc.querySelector('[data-corvane-rich="1"]') ?? doc.body;
  if (!root) return "";
  return String(purify().sanitize(root.innerHTML, CONFIG));
}

const BLOCKS = "li, p, div, h1, h2, h3, h4, h5, h6, blockquote, pre";

export function plainText(html: string, imagePlaceholder: string): string {
  const doc = inert(sanitize(html));
  for (const el of Array.from(doc.body.querySelectorAll(".composer-image-item"))) el.replaceWith(doc.createTextNode(imagePlaceholder));
  for (const br of Array.from(doc.body.querySelectorAll("br"))) br.replaceWith(doc.createTextNode("\n"));
  for (const el of Array.from(doc.body.querySelectorAll(BLOCKS))) el.append(doc.createTextNode("\n"));
  return (doc.body.textContent ?? "").replace(/\n{3,}/g, "\n\n").trim();
}

export const richFragment = (html: string) => `<div ${RICH_MARKER}>${sanitize(html)}</div>`;

// What the composer's rich input sends: its markup without the editing aids.
// Viewers sanitise on display, the sender's own included.
export function richMessage(composerHtml: string): string {
  const doc = inert(composerHtml);
  for (const el of Array.from(doc.body.querySelectorAll(".composer-image-remove"))) el.remove();
  for (const el of Array.from(doc.body.querySelectorAll("[contenteditable]"))) el.removeAttribute("contenteditable");
  return `<div ${RICH_MARKER}>${doc.body.innerHTML}</div>`;
}

const MARKDOWN_SIGNS = [
  /^#{1,6}[ \t]+\S/m,
  /```/,
  /\*\*[^*\n]+\*\*/,
  /^[ \t]*>[ \t]+\S/m,
  /^[ \t]*[-*+][ \t]+\[[ xX]\][ \t]+\S/m,
  /\[[^\]\n]*\]\([^)\s]+\)/,
];

export const looksLikeMarkdown = (text: string) => MARKDOWN_SIGNS.some((re) => re.test(text));

let md: InstanceType<typeof MarkdownIt> | null = null;

export function renderMarkdown(text: string): string {
  md ??= new MarkdownIt({ html: true, breaks: true, linkify: true });
  return sanitize(md.render(String(text ?? "")));
}

export const isSavedRichTextFile = (name: string | null | undefined) =>
  typeof name === "string" && /^(?:Rich text-|富文本-)\d+(?: \(\d+\))?\.html?$/i.test(name);
