// The text bubble in its three forms: plain text with links, Markdown and
// rich HTML; a plain text whose video link has a known preview becomes the
// link card. Peer markup is always sanitised before it is shown.

import { useCallback, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Copy, Send, Undo2 } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { linkify } from "../links";
import { looksLikeMarkdown, plainText, renderMarkdown, sanitize } from "../richText";
import { usePageCaches, useCached } from "./caches";
import { ClampBox, ResizeHandle } from "./Clamp";
import { LinkCard } from "./LinkCard";
import { NotePreviewDialog } from "./NotePreviewDialog";
import { Detached, FavoriteAction, IconAction, LinkedText, linkClick, Markup } from "./parts";
import { firstVideoLink, footerParts } from "./rules";
import "./bubbles.css";

export type TextForm = "plain" | "markdown" | "rich";

export const textForm = (m: Pick<ChatMessage, "rich" | "text">): TextForm =>
  m.rich ? "rich" : looksLikeMarkdown(m.text ?? "") ? "markdown" : "plain";

// The expanded flag of a bubble, reset whenever its message changes.
function useExpanded(id: string, text: string) {
  const [state, setState] = useState({ id, text, expanded: false });
  const expanded = state.id === id && state.text === text && state.expanded;
  const toggle = () => setState({ id, text, expanded: !expanded });
  return [expanded, toggle] as const;
}

function BubbleFooter({
  count,
  parts,
  expanded,
  onToggle,
  actions,
}: {
  count: number;
  parts: ReturnType<typeof footerParts>;
  expanded: boolean;
  onToggle: () => void;
  actions: ReactNode;
}) {
  const t = useT();
  if (!parts.counter && !parts.toggle && !actions) return null;
  return (
    <div className="bubble-footer" data-testid="bubble-footer" onDoubleClick={(e) => e.stopPropagation()}>
      {parts.toggle && (
        <button
          type="button"
          className="bubble-toggle"
          data-testid="bubble-toggle"
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
        >
          {t(expanded ? "chat.collapse" : "chat.viewMore")}
        </button>
      )}
      <div className="bubble-footer-meta">
        {parts.counter && (
          <span className="bubble-count" data-testid="bubble-count">
            {t("chat.charCount", { count })}
          </span>
        )}
        {actions && (
          <div className="bubble-actions" data-testid="bubble-actions">
            {actions}
          </div>
        )}
      </div>
    </div>
  );
}

// Plain and Markdown texts: clamped, with footer and resize handle.
function TextBody({ m, form }: { m: ChatMessage; form: "plain" | "markdown" }) {
  const t = useT();
  const actions = useChatActions();
  const text = m.text ?? "";
  const out = m.direction === "out";
  const box = useRef<HTMLDivElement>(null);
  const [expanded, toggle] = useExpanded(m.id, text);
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState<number | null>(null);
  const [resizing, setResizing] = useState(false);
  const onHeight = useCallback((h: number) => setHeight(h), []);
  const parts = footerParts(text.length, false, height);
  const html = useMemo(() => (form === "markdown" ? renderMarkdown(text) : ""), [form, text]);
  const segments = useMemo(() => (form === "plain" ? linkify(text) : []), [form, text]);
  const bar = parts.actions ? (
    <>
      <IconAction label={t("chat.copyText")} onClick={() => actions.copyText(text)} testId="bubble-copy">
        <Copy size={14} />
      </IconAction>
      <IconAction label={t("common.send")} onClick={() => actions.sendToOtherDevices([m])} testId="bubble-send">
        <Send size={14} />
      </IconAction>
      <FavoriteAction m={m} />
      {out && !m.favorited && (
        <IconAction label={t("chat.recall")} onClick={() => actions.deleteMessage(m.id, true)} testId="bubble-recall">
          <Undo2 size={14} />
        </IconAction>
      )}
    </>
  ) : null;
  return (
    <div
      ref={box}
      className={`text-bubble ${form}`}
      data-testid="text-bubble"
      data-form={form}
      style={width !== null ? { width } : undefined}
    >
      <ClampBox expanded={expanded} onHeight={onHeight}>
        {form === "plain" ? (
          <div className="bubble-text">
            <LinkedText segments={segments} onLinkClick={actions.openUrl} />
          </div>
        ) : (
          <Markup html={html} className="bubble-markup markdown" />
        )}
      </ClampBox>
      <BubbleFooter count={text.length} parts={parts} expanded={expanded} onToggle={toggle} actions={bar} />
      {(parts.toggle || resizing) && <ResizeHandle outgoing={out} target={box} onWidth={setWidth} onResizing={setResizing} />}
    </div>
  );
}

// The rich-text card: sanitised HTML, clamped, with copy and favourite; a
// click outside links and buttons opens the note preview.
function RichCard({ m }: { m: ChatMessage }) {
  const t = useT();
  const actions = useChatActions();
  const text = m.text ?? "";
  const out = m.direction === "out";
  const box = useRef<HTMLDivElement>(null);
  const html = useMemo(() => sanitize(text), [text]);
  const plain = useMemo(() => plainText(text, t("status.imagePlaceholder")), [text, t]);
  const [expanded, toggle] = useExpanded(m.id, text);
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState<number | null>(null);
  const [resizing, setResizing] = useState(false);
  const [preview, setPreview] = useState(false);
  const onHeight = useCallback((h: number) => setHeight(h), []);
  const parts = footerParts(plain.length, true, height);
  const openLink = linkClick(actions.openUrl);
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (openLink(e)) return;
    if ((e.target as Element).closest?.("button, .bubble-resize")) return;
    // Selecting text inside the card is no request to open it.
    if (String(window.getSelection?.() ?? "") !== "") return;
    setPreview(true);
  };
  const bar = (
    <>
      <IconAction label={t("chat.copyText")} onClick={() => actions.copyText(plain, html)} testId="bubble-copy">
        <Copy size={14} />
      </IconAction>
      <FavoriteAction m={m} />
    </>
  );
  return (
    <>
      <div
        ref={box}
        className="rich-card"
        data-testid="rich-card"
        data-form="rich"
        style={width !== null ? { width } : undefined}
        onClick={onClick}
      >
        <ClampBox expanded={expanded} onHeight={onHeight}>
          <div className="bubble-markup rich" dangerouslySetInnerHTML={{ __html: html }} />
        </ClampBox>
        <BubbleFooter count={plain.length} parts={parts} expanded={expanded} onToggle={toggle} actions={bar} />
        {(parts.toggle || resizing) && <ResizeHandle outgoing={out} target={box} onWidth={setWidth} onResizing={setResizing} />}
      </div>
      {preview && (
        <Detached>
        <NotePreviewDialog
          open={preview}
          onOpenChange={setPreview}
          record={m}
          onOpenUrl={actions.openUrl}
          onCopy={() => actions.copyText(plain, html)}
          onSend={() => actions.sendToOtherDevices([m])}
          favorited={m.favorited}
          onToggleFavorite={() => actions.toggleFavorite(m)}
        />
        </Detached>
      )}
    </>
  );
}

export function TextBubble({ m }: { m: ChatMessage }) {
  const text = m.text ?? "";
  const form = textForm(m);
  const videoUrl = useMemo(() => (form === "plain" ? firstVideoLink(text) : null), [form, text]);
  const preview = useCached(usePageCaches().linkPreviews, videoUrl);
  if (form === "rich") return <RichCard m={m} />;
  if (preview.state === "done" && preview.value) return <LinkCard preview={preview.value} />;
  return <TextBody m={m} form={form} />;
}
