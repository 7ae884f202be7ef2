// The composer's popover of favourite files and notes, for sending them again.

import { StickyNote } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { ChatMessage, Note } from "../../bridge/types";
import { formatMessageTime, formatSize } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { Button, Input } from "../../theme/kit";
import { FileIcon } from "../tiles";
import { INTERNAL_DRAG_TYPE } from "./pending";
import { filterFiles, filterNotes, MORE_WITHIN_PX, noteDisplayTitle, PAGE } from "./favorites";

export type FavoriteSection = "files" | "messages";

export interface FavoritesPopoverProps {
  section: FavoriteSection;
  files: readonly ChatMessage[];
  notes: readonly Note[];
  // Presses on it do not close the popover (its buttons toggle it).
  keepOpenOn: RefObject<HTMLElement | null>;
  onClose: () => void;
  onSendFiles: (paths: string[]) => void;
  onSendNotes: (notes: Note[]) => void;
}

export function FavoritesPopover(p: FavoritesPopoverProps) {
  const t = useT();
  const { section, onClose, keepOpenOn } = p;
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [count, setCount] = useState(PAGE);
  const box = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);

  // Another section starts with no search and nothing chosen; another list
  // starts at its top with one page.
  const [shownSection, setShownSection] = useState(section);
  if (shownSection !== section) {
    setShownSection(section);
    setQuery("");
    setSelected(new Set());
  }
  const listKey = `${section}\n${query}`;
  const [countedFor, setCountedFor] = useState(listKey);
  if (countedFor !== listKey) {
    setCountedFor(listKey);
    setCount(PAGE);
  }
  useEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [section, query]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (!target || box.current?.contains(target) || keepOpenOn.current?.contains(target)) return;
      onClose();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown, true);
    };
  }, [onClose, keepOpenOn]);

  const files = useMemo(() => (section === "files" ? filterFiles(p.files, query) : []), [section, p.files, query]);
  const notes = useMemo(() => (section === "messages" ? filterNotes(p.notes, query) : []), [section, p.notes, query]);
  const total = section === "files" ? files.length : notes.length;

  const toggle = (id: string) =>
    setSelected((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const onScroll = () => {
    const el = list.current;
    if (!el || count >= total) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= MORE_WITHIN_PX) setCount((c) => Math.min(total, c + PAGE));
  };

  const send = () => {
    if (section === "files") {
      const paths = p.files.filter((m) => selected.has(m.id) && m.filePath).map((m) => m.filePath as string);
      if (paths.length) p.onSendFiles(paths);
    } else {
      const chosen = p.notes.filter((n) => selected.has(n.id));
      if (chosen.length) p.onSendNotes(chosen);
    }
    setSelected(new Set());
    onClose();
  };

  const title = section === "files" ? t("sidebar.favoriteFiles") : t("sidebar.favoriteMessages");
  return (
    <div className="fav-popover" ref={box} role="dialog" aria-label={title} data-testid="favorites-popover" data-section={section}>
      <div className="fav-head">
        <div className="fav-title">{title}</div>
        <Input value={query} placeholder={t("chat.search")} onChange={(e) => setQuery(e.target.value)} data-testid="favorites-search" />
      </div>
      <div className="fav-list" ref={list} onScroll={onScroll}>
        {total === 0 ? (
          <div className="fav-empty">{section === "files" ? t("favorite.emptyFiles") : t("favorite.empty")}</div>
        ) : section === "files" ? (
          files.slice(0, count).map((m) => {
            const path = m.filePath;
            return (
              <div
                key={m.id}
                className={`fav-item${selected.has(m.id) ? " selected" : ""}${path ? "" : " missing"}`}
                title={path ? undefined : t("favorite.fileMissing")}
                draggable={!!path}
                onDragStart={(e) => {
                  if (!path) return e.preventDefault();
                  e.dataTransfer.setData(INTERNAL_DRAG_TYPE, JSON.stringify([path]));
                  e.dataTransfer.setData("text/plain", path);
                  e.dataTransfer.effectAllowed = "copy";
                }}
                onClick={() => toggle(m.id)}
                data-testid="favorites-item"
              >
                <input type="checkbox" checked={selected.has(m.id)} readOnly tabIndex={-1} aria-label={m.fileName ?? t("favorite.file")} />
                <span className="fav-icon">
                  <FileIcon name={m.fileName} size={20} />
                </span>
                <span className="fav-name">{m.fileName || t("favorite.file")}</span>
                <span className="fav-meta">
                  {formatSize(m.fileSize, t)} · {formatMessageTime(m.ts)}
                </span>
              </div>
            );
          })
        ) : (
          notes.slice(0, count).map((n) => (
            <div key={n.id} className={`fav-item${selected.has(n.id) ? " selected" : ""}`} onClick={() => toggle(n.id)} data-testid="favorites-item">
              <input type="checkbox" checked={selected.has(n.id)} readOnly tabIndex={-1} aria-label={noteDisplayTitle(n)} />
              <StickyNote size={20} className="fav-icon" aria-hidden="true" />
              <span className="fav-name">{noteDisplayTitle(n)}</span>
              <span className="fav-meta">{n.sourceName?.trim() || formatMessageTime(n.createdAt)}</span>
            </div>
          ))
        )}
      </div>
      <div className="fav-foot">
        <Button size="sm" disabled={selected.size === 0} onClick={send} data-testid="favorites-send">
          {t("common.send")}
        </Button>
      </div>
    </div>
  );
}
