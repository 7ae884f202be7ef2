// One note as a card of the notes grid: head, body (markup always
// sanitised), footer with its actions, a colour menu on right click, and a
// video card in place of head and body when the note holds a video link.

import { ContextMenu } from "radix-ui";
import { Check, Copy, Download, GripVertical, Pencil, Play, Send, Star, Trash2 } from "lucide-react";
import { useMemo, type PointerEvent } from "react";
import type { Note } from "../bridge/types";
import { useCached, usePageCaches } from "../chat/bubbles/caches";
import { siteLabel } from "../chat/bubbles/LinkCard";
import { durationText, firstVideoLink } from "../chat/bubbles/rules";
import { isRich, looksLikeMarkdown, renderMarkdown, sanitize } from "../chat/richText";
import { formatMessageTime } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Tooltip } from "../theme/kit";
import { cardText, colorLabelKey, colorOf, NOTE_COLORS, noteTitleOf } from "./noteRules";

// The card's paper follows the theme; both shades travel as variables.
function paper(color: string): React.CSSProperties {
  const c = NOTE_COLORS.find((x) => x.id === color) ?? NOTE_COLORS[0];
  return { "--paper-light": c.light, "--paper-dark": c.dark } as React.CSSProperties;
}

export interface NoteCardProps {
  note: Note;
  plain: string;
  sourceName: string;
  dragging: boolean;
  onOpen: () => void;
  onEdit: () => void;
  onCopy: () => void;
  onDownload: () => void;
  onSend: () => void;
  onDelete: () => void;
  onColor: (color: string) => void;
  onOpenUrl: (url: string) => void;
  onPointerDown: (e: PointerEvent) => void;
}

function FooterAction({ label, hint, onClick, icon, testId }: { label: string; hint?: string; onClick: () => void; icon: React.ReactNode; testId: string }) {
  return (
    <Tooltip content={hint ?? label}>
      <button
        type="button"
        className="note-card-action"
        aria-label={label}
        data-testid={testId}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {icon}
      </button>
    </Tooltip>
  );
}

export function NoteCard(p: NoteCardProps) {
  const t = useT();
  const { note, plain } = p;
  const rich = isRich(note.content);
  const markdown = !rich && looksLikeMarkdown(note.content);
  const html = useMemo(() => (rich ? sanitize(note.content) : markdown ? renderMarkdown(note.content) : ""), [rich, markdown, note.content]);
  const videoUrl = useMemo(() => firstVideoLink(plain), [plain]);
  const preview = useCached(usePageCaches().linkPreviews, videoUrl);
  const video = preview.state === "done" ? preview.value : null;
  const fromMessage = note.source === "message";
  const title = noteTitleOf(note, t("status.imagePlaceholder"));
  const color = colorOf(note.color);

  const action = fromMessage ? (
    <FooterAction label={t("favorite.unfavorite")} onClick={p.onDelete} icon={<Star size={14} fill="currentColor" />} testId="note-unfavorite" />
  ) : (
    <FooterAction label={t("common.delete")} onClick={p.onDelete} icon={<Trash2 size={14} />} testId="note-delete" />
  );
  const open = p.onOpen;

  let body;
  if (video)
    body = (
      <div className="note-video" data-testid="note-video-card">
        <button type="button" className="link-card" title={video.title} onClick={() => p.onOpenUrl(video.url)}>
          <span className="link-card-thumb">{video.cover ? <img src={video.cover} alt="" /> : <Play size={22} />}</span>
          <span className="link-card-text">
            <span className="link-card-title">{video.title}</span>
            <span className="link-card-desc">
              {[siteLabel(video.site), video.author ?? "", (video.duration ?? 0) > 0 ? durationText(video.duration) : ""]
                .filter(Boolean)
                .join(" · ")}
            </span>
          </span>
        </button>
        {action}
      </div>
    );
  else
    body = (
      <>
        <div className="note-card-head">
          <GripVertical size={14} className="note-card-grip" />
          <span className="note-card-title" title={title} data-testid="note-card-title">
            {title}
          </span>
          {action}
        </div>
        <div
          className="note-card-body"
          role="button"
          tabIndex={0}
          data-testid="note-card-body"
          onClick={(e) => {
            if ((e.target as Element).closest?.("a")) {
              e.preventDefault();
              const href = (e.target as Element).closest("a")?.getAttribute("href");
              if (href) p.onOpenUrl(href);
              return;
            }
            open();
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              open();
            }
          }}
        >
          {html ? <div className="bubble-markup rich" dangerouslySetInnerHTML={{ __html: html }} /> : cardText(plain)}
        </div>
      </>
    );

  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <article
          className={`note-card${p.dragging ? " dragging" : ""}`}
          data-testid="note-card"
          data-note-id={note.id}
          data-color={color}
          data-source={note.source}
          style={paper(color)}
          onPointerDown={p.onPointerDown}
        >
          {body}
          <footer className="note-card-foot">
            <span className="note-card-meta">
              {[p.sourceName ? t("task.fromPeer", { name: p.sourceName }) : "", formatMessageTime(note.createdAt), t("chat.charCount", { count: plain.length })]
                .filter(Boolean)
                .join(" · ")}
            </span>
            <span className="note-card-actions">
              <FooterAction label={t("favorite.edit")} onClick={p.onEdit} icon={<Pencil size={14} />} testId="note-edit" />
              <FooterAction label={t("favorite.copyNote")} onClick={p.onCopy} icon={<Copy size={14} />} testId="note-copy" />
              <FooterAction label={t("favorite.downloadNote")} hint={t("favorite.downloadNoteHint")} onClick={p.onDownload} icon={<Download size={14} />} testId="note-download" />
              <FooterAction label={t("favorite.sendNote")} hint={t("favorite.sendNoteHint")} onClick={p.onSend} icon={<Send size={14} />} testId="note-send" />
            </span>
          </footer>
        </article>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu-content note-color-menu" data-testid="note-color-menu">
          <ContextMenu.Label className="menu-label">{t("favorite.noteColor")}</ContextMenu.Label>
          {NOTE_COLORS.map((c) => (
            <ContextMenu.Item key={c.id} className="menu-item" data-color={c.id} onSelect={() => p.onColor(c.id)}>
              <span className="note-swatch" style={{ background: c.swatch }}>
                {c.id === color && <Check size={12} />}
              </span>
              {t(colorLabelKey(c.id))}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
