// A file saved from rich text: its title and a small preview of the
// sanitised contents; the card opens the note preview of the contents.

import { useMemo, useState } from "react";
import { FileText } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { plainText, richFragment } from "../richText";
import { RICH_NOTE_MAX_BYTES, usePageCaches, useCached } from "./caches";
import { noteCardActions } from "../transfer/rules";
import { FileActionButtons } from "../transfer/TransferCard";
import { activate, MetaLine, useFileState } from "./fileParts";
import { NotePreviewDialog } from "./NotePreviewDialog";
import { Detached, Markup } from "./parts";
import { RICH_NOTE_TITLE_MAX } from "./rules";
import { Placeholder } from "./TextFileCard";

export function noteTitle(plain: string): string | null {
  const line = plain.split(/\r\n|\r|\n/).find((l) => l.trim() !== "");
  return line ? Array.from(line.trim()).slice(0, RICH_NOTE_TITLE_MAX).join("") : null;
}

export function RichNoteCard({ m }: { m: ChatMessage }) {
  const t = useT();
  const a = useChatActions();
  const s = useFileState(m);
  const path = m.filePath ?? "";
  const readable = s.available && (m.fileSize ?? 0) <= RICH_NOTE_MAX_BYTES;
  const loaded = useCached(usePageCaches().richNotes, readable ? path : null);
  const html = loaded.state === "done" ? loaded.value : null;
  const placeholder = t("status.imagePlaceholder");
  const plain = useMemo(() => (html !== null ? plainText(html, placeholder) : ""), [html, placeholder]);
  const [preview, setPreview] = useState(false);
  const title = (html !== null && noteTitle(plain)) || t("file.richNote");
  const copy = useMemo<ChatMessage | null>(
    () => (html !== null ? { ...m, text: richFragment(html), rich: true } : null),
    [m, html],
  );
  return (
    <>
      <div
        className="rich-note-card"
        data-testid="rich-note-card"
        {...activate(() => (copy ? setPreview(true) : path && a.openFile(path)))}
      >
        <div className="rich-note-head">
          <span className="rich-note-title" data-testid="rich-note-title">
            {title}
          </span>
          <span className="rich-note-badge">{t("file.richNote")}</span>
        </div>
        <div className="rich-note-body">
          {loaded.state === "loading" ? (
            <Placeholder />
          ) : html !== null ? (
            <Markup html={html} className="bubble-markup rich rich-note-preview" />
          ) : (
            <div className="rich-note-empty">
              <FileText size={22} />
              <span>{t(s.missing ? "chat.fileExpired" : "file.richNote")}</span>
            </div>
          )}
        </div>
        <div className="file-card-foot">
          <MetaLine m={m} missing={s.missing} />
          <div className="file-card-actions">
            <FileActionButtons list={noteCardActions(m, s.state)} m={m} />
          </div>
        </div>
      </div>
      {preview && copy && (
        <Detached>
        <NotePreviewDialog
          open={preview}
          onOpenChange={setPreview}
          record={copy}
          onOpenUrl={a.openUrl}
          onCopy={() => a.copyText(plain, html ?? "")}
          onDownload={() => a.downloadFile(path)}
          onSend={() => a.sendToOtherDevices([copy])}
          onOpenWithSystem={() => a.openFile(path)}
          favorited={m.favorited}
          onToggleFavorite={() => a.toggleFavorite(m)}
        />
        </Detached>
      )}
    </>
  );
}
