// The rich input: its mode, what it held when the mode changed, whether it
// has something to send, and what a paste puts in (files, Markdown as
// formatted text, sanitised HTML, pictures inline).

import { useCallback, useLayoutEffect, useRef, useState, type ClipboardEvent, type MouseEvent } from "react";
import type { Translate } from "../../lib/i18n";
import { looksLikeMarkdown, renderMarkdown, sanitize } from "../richText";
import { richState } from "./composerRules";
import { readAsDataUrl, type TransferLike } from "./pending";
import { htmlFragment, imageFilesOf, imageItem, insertAtCaret } from "./richDom";

export function useRichInput(o: {
  t: Translate;
  attach: (data: TransferLike, prevent: () => void) => boolean;
  begin: () => void;
  end: () => void;
  isAlive: () => boolean;
  // The plain input starts empty when the mode turns rich.
  clearPlain: () => void;
}) {
  const { t, attach, begin, end, isAlive, clearPlain } = o;
  const [rich, setRich] = useState(false);
  const input = useRef<HTMLDivElement | null>(null);
  const html = useRef("");
  const [hasContent, setHasContent] = useState(false);

  const sync = useCallback(() => {
    const el = input.current;
    if (!el) return;
    const s = richState(el);
    if (s.empty) {
      el.innerHTML = "";
      html.current = "";
      setHasContent(false);
      return;
    }
    html.current = el.innerHTML;
    setHasContent(s.hasContent);
  }, []);
  useLayoutEffect(() => {
    // Back in rich mode: what the input held before comes back.
    if (rich && input.current) {
      input.current.innerHTML = html.current;
      sync();
    }
  }, [rich, sync]);

  const toggleMode = () => {
    if (rich) {
      if (input.current) html.current = input.current.innerHTML;
      setRich(false);
    } else {
      clearPlain();
      setRich(true);
    }
  };

  const insert = (node: Node) => {
    const el = input.current;
    if (!el) return;
    insertAtCaret(el, node);
    sync();
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    const data = e.clipboardData;
    if (!data) return;
    const images = imageFilesOf(data);
    const text = data.getData("text/plain");
    if (images.length === 0) {
      if (attach(data, () => e.preventDefault())) return;
      if (text && looksLikeMarkdown(text)) {
        e.preventDefault();
        insert(htmlFragment(renderMarkdown(text)));
        return;
      }
    }
    const pasted = data.getData("text/html");
    if (pasted) {
      e.preventDefault();
      insert(htmlFragment(sanitize(pasted)));
      return;
    }
    e.preventDefault();
    if (images.length === 0) {
      if (text) insert(document.createTextNode(text));
      return;
    }
    begin();
    const labels = { alt: t("chat.imageAlt"), remove: t("chat.removeImage") };
    void Promise.allSettled(images.map(readAsDataUrl))
      .then((results) => {
        if (!isAlive()) return;
        const frag = document.createDocumentFragment();
        for (const r of results) if (r.status === "fulfilled" && r.value.startsWith("data:")) frag.append(imageItem(r.value, labels));
        if (frag.childNodes.length) insert(frag);
      })
      .finally(end);
  };

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const btn = (e.target as HTMLElement).closest?.(".composer-image-remove");
    if (!btn) return;
    e.preventDefault();
    btn.closest(".composer-image-item")?.remove();
    sync();
  };

  return {
    rich,
    input,
    hasContent,
    // What the input holds now, or held when it was last seen.
    currentHtml: () => input.current?.innerHTML || html.current,
    clear() {
      if (!input.current) return;
      input.current.innerHTML = "";
      html.current = "";
      setHasContent(false);
    },
    sync,
    toggleMode,
    onPaste,
    onClick,
  };
}
