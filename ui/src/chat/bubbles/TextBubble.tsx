// The text bubble in its three forms: plain text with links, Markdown and
// rich HTML. Peer markup is always sanitised before it is shown.

import { useMemo, type MouseEvent } from "react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { linkify } from "../links";
import { looksLikeMarkdown, renderMarkdown, sanitize } from "../richText";

// Sanitised markup of a peer's text; its links open outside the page.
function MarkupBubble({ html, className }: { html: string; className: string }) {
  const { openUrl } = useChatActions();
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const a = (e.target as Element).closest?.("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) openUrl(href);
  };
  return <div className={className} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}

function PlainBubble({ text }: { text: string }) {
  const t = useT();
  const { openUrl } = useChatActions();
  return (
    <div className="bubble-text">
      {linkify(text).map((s, i) =>
        s.url ? (
          <a
            key={i}
            href={s.url}
            title={t("chat.openInBrowser")}
            onClick={(e) => {
              e.preventDefault();
              openUrl(s.url);
            }}
          >
            {s.text}
          </a>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </div>
  );
}

export function TextBubble({ m }: { m: ChatMessage }) {
  const text = m.text ?? "";
  const form = m.rich ? "rich" : looksLikeMarkdown(text) ? "markdown" : "plain";
  const html = useMemo(() => (form === "rich" ? sanitize(text) : form === "markdown" ? renderMarkdown(text) : ""), [form, text]);
  if (form === "plain") return <PlainBubble text={text} />;
  return <MarkupBubble html={html} className={`bubble-markup ${form}`} />;
}
