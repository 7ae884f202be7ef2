// A note-like record (a message or a note) in a dialog of its own: rich
// texts as sanitised HTML, Markdown rendered, anything else as linked text.
// The favourites view shows its notes through it too.

import { useMemo, useState } from "react";
import { Copy, Download, ExternalLink, Maximize2, Minimize2, Pencil, Send, Star } from "lucide-react";
import { formatMessageTime } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { NOTE_PREVIEW_MAX_KEY, readNotePreviewMaximized, writePref } from "../../lib/prefs";
import { pageStorage } from "../../lib/storage";
import { Button, Dialog, Tooltip } from "../../theme/kit";
import { linkify } from "../links";
import { isRich, looksLikeMarkdown, renderMarkdown, sanitize } from "../richText";
import { LinkedText, Markup } from "./parts";
import "./bubbles.css";

export interface NoteLike {
  text: string | null;
  rich?: boolean;
  senderTs?: number;
  ts?: number;
  peerName?: string | null;
}

export interface NotePreviewDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  record: NoteLike;
  title?: string;
  subtitle?: string;
  onOpenUrl: (url: string) => void;
  onEdit?: () => void;
  onCopy?: () => void;
  onDownload?: () => void;
  onSend?: () => void;
  onOpenWithSystem?: () => void;
  favorited?: boolean;
  onToggleFavorite?: () => void;
}

export function NotePreviewDialog(p: NotePreviewDialogProps) {
  const t = useT();
  const [maximized, setMaximized] = useState(() => readNotePreviewMaximized(pageStorage()));
  const text = p.record.text ?? "";
  const rich = !!p.record.rich || isRich(text);
  const markdown = !rich && looksLikeMarkdown(text);
  const html = useMemo(() => (rich ? sanitize(text) : markdown ? renderMarkdown(text) : ""), [rich, markdown, text]);
  const segments = useMemo(() => (rich || markdown ? [] : linkify(text)), [rich, markdown, text]);
  const title = p.title || t(rich || markdown ? "file.richNote" : "file.textNote");
  const when = p.record.senderTs || p.record.ts;
  const subtitle =
    p.subtitle || [when ? formatMessageTime(when) : "", p.record.peerName ?? ""].filter(Boolean).join(" · ");
  const toggleMax = () => {
    const next = !maximized;
    setMaximized(next);
    writePref(pageStorage(), NOTE_PREVIEW_MAX_KEY, next ? "1" : "0");
  };
  const action = (label: string, onClick: (() => void) | undefined, icon: React.ReactNode, testId: string) =>
    onClick && (
      <Button variant="outline" size="sm" onClick={onClick} data-testid={testId}>
        {icon}
        {label}
      </Button>
    );
  return (
    <Dialog
      open={p.open}
      onOpenChange={p.onOpenChange}
      title={title}
      description={subtitle || undefined}
      className={`note-preview${maximized ? " maximized" : ""}`}
      testId="note-preview"
      // Focus stays put: a focused first button would show its tooltip, and
      // Escape would close that before the dialog.
      onOpenAutoFocus={(e) => e.preventDefault()}
    >
      <Tooltip content={t(maximized ? "common.restore" : "common.maximize")}>
        <button
          type="button"
          className="note-preview-max"
          aria-label={t(maximized ? "common.restore" : "common.maximize")}
          data-testid="note-preview-max"
          onClick={toggleMax}
        >
          {maximized ? <Minimize2 size={15} /> : <Maximize2 size={15} />}
        </button>
      </Tooltip>
      <div className="note-preview-body" data-testid="note-preview-body">
        {rich || markdown ? (
          <Markup html={html} className={`bubble-markup ${rich ? "rich" : "markdown"}`} onLinkClick={p.onOpenUrl} />
        ) : (
          <pre className="note-preview-plain">
            <LinkedText segments={segments} onLinkClick={p.onOpenUrl} />
          </pre>
        )}
      </div>
      <div className="note-preview-actions">
        {action(t("favorite.edit"), p.onEdit, <Pencil size={14} />, "note-preview-edit")}
        {action(t("common.copy"), p.onCopy, <Copy size={14} />, "note-preview-copy")}
        {action(t("file.download"), p.onDownload, <Download size={14} />, "note-preview-download")}
        {action(t("common.send"), p.onSend, <Send size={14} />, "note-preview-send")}
        {action(t("file.openWithSystem"), p.onOpenWithSystem, <ExternalLink size={14} />, "note-preview-open")}
        {p.onToggleFavorite && (
          <Button
            variant="ghost"
            size="sm"
            className={`note-preview-star${p.favorited ? " active" : ""}`}
            onClick={p.onToggleFavorite}
            data-testid="note-preview-favorite"
          >
            <Star size={14} fill={p.favorited ? "currentColor" : "none"} />
            {t(p.favorited ? "file.unfavorite" : "file.favorite")}
          </Button>
        )}
      </div>
    </Dialog>
  );
}
