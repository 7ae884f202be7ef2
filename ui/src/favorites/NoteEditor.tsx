// The note editor: title, colour and a rich body. Whatever enters the body
// (the note itself, pasted markup, converted Markdown) passes the same
// sanitiser as peer content first.

import { Dialog as RDialog } from "radix-ui";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import Image from "@tiptap/extension-image";
import { Placeholder } from "@tiptap/extensions";
import { Bold, Check, Italic, Link2, Underline, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Note } from "../bridge/types";
import { looksLikeMarkdown, renderMarkdown, sanitize } from "../chat/richText";
import { formatMessageTime } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Button, Input, Tooltip } from "../theme/kit";
import { colorLabelKey, colorOf, editorContent, editorHtml, linkTarget, NOTE_COLORS, NOTE_TITLE_MAX, noteTitleOf } from "./noteRules";

export interface NoteEditorProps {
  // null: a new note.
  note: Note | null;
  onSave: (title: string, content: string, color: string) => Promise<boolean> | boolean;
  onClose: () => void;
  onOpenUrl: (url: string) => void;
}

function Swatches({ value, onChange, testId }: { value: string; onChange: (id: string) => void; testId: string }) {
  const t = useT();
  return (
    <div className="note-swatches" role="radiogroup" aria-label={t("favorite.noteColor")} data-testid={testId}>
      {NOTE_COLORS.map((c) => (
        <Tooltip key={c.id} content={t(colorLabelKey(c.id))}>
          <button
            type="button"
            role="radio"
            aria-checked={value === c.id}
            aria-label={t(colorLabelKey(c.id))}
            className="note-swatch"
            style={{ background: c.swatch }}
            data-color={c.id}
            onClick={() => onChange(c.id)}
          >
            {value === c.id && <Check size={12} />}
          </button>
        </Tooltip>
      ))}
    </div>
  );
}

export { Swatches as NoteSwatches };

export function NoteEditor({ note, onSave, onClose, onOpenUrl }: NoteEditorProps) {
  const t = useT();
  const [title, setTitle] = useState(() => (note ? noteTitleOf(note, t("status.imagePlaceholder")).slice(0, NOTE_TITLE_MAX) : ""));
  const [color, setColor] = useState(() => colorOf(note?.color));
  // The paste handler needs the editor it belongs to.
  const editorRef = useRef<ReturnType<typeof useEditor>>(null);
  const editor = useEditor({
    extensions: [
      StarterKit.configure({ link: { openOnClick: false, autolink: true, linkOnPaste: false } }),
      Image.configure({
        inline: true,
        allowBase64: true,
        resize: { enabled: true, directions: ["top-left", "top-right", "bottom-left", "bottom-right"], minWidth: 80, minHeight: 60, alwaysPreserveAspectRatio: true },
      }),
      Placeholder.configure({ placeholder: t("favorite.noteBody") }),
    ],
    content: editorHtml(note?.content ?? "", sanitize),
    editorProps: {
      attributes: { role: "textbox", "aria-multiline": "true", "aria-label": t("favorite.noteBody"), "data-testid": "note-editor-body" },
      transformPastedHTML: (html) => sanitize(html),
      handlePaste(_view, event) {
        const text = event.clipboardData?.getData("text/plain") ?? "";
        const html = event.clipboardData?.getData("text/html") ?? "";
        if (text && looksLikeMarkdown(text)) {
          editorRef.current?.commands.insertContent(renderMarkdown(text));
          return true;
        }
        if (html) {
          editorRef.current?.commands.insertContent(sanitize(html));
          return true;
        }
        return false;
      },
      handleClick(_view, _pos, event) {
        const a = (event.target as Element | null)?.closest?.("a");
        const href = a?.getAttribute("href");
        if (!href) return false;
        event.preventDefault();
        onOpenUrl(href);
        return true;
      },
    },
  });
  useEffect(() => {
    editorRef.current = editor;
  }, [editor]);
  const marks = useEditorState({
    editor,
    selector: (s) => ({
      bold: s.editor?.isActive("bold") ?? false,
      italic: s.editor?.isActive("italic") ?? false,
      underline: s.editor?.isActive("underline") ?? false,
      link: s.editor?.isActive("link") ?? false,
    }),
  });

  const toggleLink = () => {
    if (!editor) return;
    if (editor.isActive("link")) {
      editor.chain().focus().extendMarkRange("link").unsetLink().run();
      return;
    }
    const { from, to } = editor.state.selection;
    const href = linkTarget(editor.state.doc.textBetween(from, to, " "));
    if (href) editor.chain().focus().setLink({ href }).run();
  };

  const save = async () => {
    if (!editor) return;
    const content = editorContent(editor.getHTML(), editor.getText({ blockSeparator: "\n" }));
    if (!content.trim()) return;
    if (await onSave(title.trim(), content, color)) onClose();
  };

  // Pressing a tool keeps the caret where it was.
  const keepFocus = (e: React.MouseEvent) => e.preventDefault();
  const tool = (key: string, active: boolean, run: () => void, icon: React.ReactNode, testId: string) => (
    <Tooltip content={t(key)}>
      <button
        type="button"
        className={`note-tool${active ? " active" : ""}`}
        aria-label={t(key)}
        aria-pressed={active}
        data-testid={testId}
        onMouseDown={keepFocus}
        onClick={run}
      >
        {icon}
      </button>
    </Tooltip>
  );

  return (
    <RDialog.Root open onOpenChange={(open) => !open && onClose()}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay" />
        <RDialog.Content
          className="note-editor"
          data-testid="note-editor"
          aria-describedby={undefined}
          onInteractOutside={(e) => e.preventDefault()}
        >
          <div className="note-editor-head">
            <RDialog.Title className="note-editor-title">{t(note ? "favorite.editNote" : "favorite.newNote")}</RDialog.Title>
            <RDialog.Close className="dialog-close" aria-label={t("common.cancel")}>
              <X />
            </RDialog.Close>
          </div>
          <div className="note-editor-columns">
            <aside className="note-editor-side">
              <label className="note-editor-label">
                {t("favorite.noteTitle")}
                <Input
                  value={title}
                  maxLength={NOTE_TITLE_MAX}
                  placeholder={t("favorite.noteTitle")}
                  onChange={(e) => setTitle(e.target.value)}
                  data-testid="note-editor-title"
                />
              </label>
              <div className="note-editor-label">
                {t("favorite.noteColor")}
                <Swatches value={color} onChange={setColor} testId="note-editor-colors" />
              </div>
              {note && (
                <dl className="note-editor-facts">
                  <dt>{t("favorite.source")}</dt>
                  <dd>{t(note.source === "message" ? "favorite.sourceMessage" : "favorite.sourceManual")}</dd>
                  <dt>{t("favorite.createdAt")}</dt>
                  <dd>{formatMessageTime(note.createdAt)}</dd>
                </dl>
              )}
            </aside>
            <div className="note-editor-main">
              <div className="note-toolbar" role="toolbar">
                {tool("favorite.bold", marks?.bold ?? false, () => editor?.chain().focus().toggleBold().run(), <Bold size={15} />, "note-tool-bold")}
                {tool("favorite.italic", marks?.italic ?? false, () => editor?.chain().focus().toggleItalic().run(), <Italic size={15} />, "note-tool-italic")}
                {tool("favorite.underline", marks?.underline ?? false, () => editor?.chain().focus().toggleUnderline().run(), <Underline size={15} />, "note-tool-underline")}
                {tool("favorite.link", marks?.link ?? false, toggleLink, <Link2 size={15} />, "note-tool-link")}
              </div>
              <EditorContent editor={editor} className="note-editor-body bubble-markup rich" />
            </div>
          </div>
          <div className="note-editor-foot">
            <Button variant="outline" onClick={onClose} data-testid="note-editor-cancel">
              {t("common.cancel")}
            </Button>
            <Button onClick={() => void save()} data-testid="note-editor-save">
              {t(note ? "common.save" : "favorite.createNote")}
            </Button>
          </div>
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}
