// The favourites panel in place of the conversation: favourite files, or
// the notes with their colour filter, grid, preview and editor.

import { FileText, LayoutGrid, List, Plus, Star, StickyNote } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Commands } from "../bridge/commands";
import type { ChatMessage, Note } from "../bridge/types";
import { NotePreviewDialog } from "../chat/bubbles/NotePreviewDialog";
import { useChatActions } from "../chat/chatContext";
import { favoriteFiles } from "../chat/composer/favorites";
import { writeClipboard } from "../chat/MessageRow";
import { usePickDevice } from "../chat/picker/DevicePicker";
import { isRich, richFragment, sanitize } from "../chat/richText";
import { FileTile } from "../chat/tiles/FileTile";
import { useNearViewport } from "../chat/tiles/PreviewTile";
import type { FavoriteMode } from "../shell/state/openView";
import { fileKind } from "../lib/fileKinds";
import { formatMessageTime, formatSize } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { FAVORITE_FILES_VIEW_KEY, readFavoriteFilesView, writePref } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import { Button, Dialog, Tooltip } from "../theme/kit";
import { FileIcon } from "../chat/tiles/fileIcons";
import { localFileUrl } from "../chat/tiles/localFile";
import { CARDS_PER_GROUP, FOLDER_CELLS, groupFavoriteFiles, groupSize } from "./fileGroups";
import { missingPaths } from "./missingFiles";
import { NoteCard } from "./NoteCard";
import { NoteEditor } from "./NoteEditor";
import type { Notes } from "./notes";
import { colorLabelKey, NOTE_COLORS, noteAsMessage, notePlainText, noteTitleOf, reorderWithinFilter, richHtmlPage, visibleNotes } from "./noteRules";
import { useCardDrag } from "./useCardDrag";
import "./favorites.css";

export interface FavoritesPanelProps {
  mode: FavoriteMode;
  favorites: ChatMessage[];
  notes: Note[];
  store: Notes;
  commands: Pick<Commands, "inspectFiles" | "openImages" | "saveRichHtmlFile" | "saveTextNote" | "revealInFolder" | "openPath">;
  sendMessagesTo: (peerId: string, messages: ChatMessage[]) => Promise<unknown> | void;
}

// Cards and cells are built once they come this near the visible area.
const BUILD_MARGIN_PX = 600;

// Holds a card's place until it is near enough to be built; once built it stays.
function NearBox({ children, className }: { children: React.ReactNode; className: string }) {
  const { ref, near } = useNearViewport<HTMLDivElement>(BUILD_MARGIN_PX);
  return (
    <div ref={ref} className={className}>
      {near ? children : null}
    </div>
  );
}

// More files than fit as cards: the first three, "+n", count and size.
function FolderCard({ group, missing, onOpen, onMore }: { group: ChatMessage[]; missing: Set<string>; onOpen: (m: ChatMessage) => void; onMore: () => void }) {
  const t = useT();
  return (
    <div className="favorite-folder" data-testid="favorite-folder">
      <div className="favorite-folder-grid">
        {group.slice(0, FOLDER_CELLS).map((m) => {
          const gone = !!m.filePath && missing.has(m.filePath);
          return (
            <button key={m.id} type="button" className={`favorite-folder-cell${gone ? " missing" : ""}`} title={m.fileName ?? ""} onClick={() => onOpen(m)}>
              {m.filePath && fileKind(m.fileName) === "image" && !gone ? <img src={localFileUrl(m.filePath)} alt="" loading="lazy" /> : <FileIcon name={m.fileName} size={28} />}
            </button>
          );
        })}
        <button type="button" className="favorite-folder-cell more" onClick={onMore} data-testid="favorite-folder-more">
          +{group.length - FOLDER_CELLS}
        </button>
      </div>
      <div className="favorite-folder-meta">
        {t("chat.fileCount", { count: group.length })} · {formatSize(groupSize(group), t)}
      </div>
    </div>
  );
}

function FilesView({ files, commands, sendMessagesTo }: Pick<FavoritesPanelProps, "commands" | "sendMessagesTo"> & { files: ChatMessage[] }) {
  const t = useT();
  const actions = useChatActions();
  const pick = usePickDevice();
  const [view, setView] = useState(() => readFavoriteFilesView(pageStorage()));
  const [missing, setMissing] = useState<Set<string>>(() => new Set());
  const pathsKey = useMemo(() => [...new Set(files.map((f) => f.filePath ?? ""))].sort().join("\n"), [files]);
  useEffect(() => {
    let live = true;
    void missingPaths(pathsKey ? pathsKey.split("\n") : [], commands.inspectFiles).then((m) => live && setMissing(m));
    return () => {
      live = false;
    };
  }, [pathsKey, commands]);
  const [openGroup, setOpenGroup] = useState<ChatMessage[] | null>(null);
  const choose = (v: "grid" | "list") => {
    setView(v);
    writePref(pageStorage(), FAVORITE_FILES_VIEW_KEY, v);
  };
  const open = (m: ChatMessage) => {
    if (!m.filePath || missing.has(m.filePath)) return;
    if (fileKind(m.fileName) === "image") {
      const images = files.filter((f) => f.filePath && fileKind(f.fileName) === "image").map((f) => f.filePath as string);
      // The viewer pages through every favourite picture.
      void commands.openImages(images, m.filePath).catch(() => actions.openFile(m.filePath as string));
    } else actions.openFile(m.filePath);
  };
  const openFolder = (g: ChatMessage[]) => {
    actions.scanFileStatuses();
    setOpenGroup(g);
  };
  const tile = (m: ChatMessage, form: "card" | "list") => {
    const gone = !!m.filePath && missing.has(m.filePath);
    const canShare = !gone && !!m.filePath;
    return (
      <NearBox key={m.id} className={`favorite-place ${form}`}>
        <FileTile
          m={m}
          form={form}
          missing={gone}
          meta={[formatMessageTime(m.senderTs || m.ts), m.peerName, gone ? t("favorite.fileMissing") : ""].filter(Boolean).join(" · ")}
          onOpen={open}
          onOpenImage={open}
          onDownload={gone ? undefined : (f) => f.filePath && actions.downloadFile(f.filePath)}
          onShare={
            canShare
              ? (f) =>
                  void pick({ title: t("favorite.shareFile") }).then((ids) => {
                    for (const id of ids ?? []) void sendMessagesTo(id, [f]);
                  })
              : undefined
          }
          onQr={canShare ? (f) => actions.showQr(f.filePath as string, f.fileName ?? "") : undefined}
          onToggleFavorite={actions.toggleFavorite}
          onDragOut={(f) => f.filePath && actions.startNativeDrag(f.filePath)}
          onRetry={m.status === "failed" ? actions.retryFile : undefined}
        />
      </NearBox>
    );
  };
  return (
    <>
      <div className="favorites-switch" role="group" aria-label={t("remote.viewMode")}>
        <Tooltip content={t("remote.grid")}>
          <button type="button" aria-label={t("remote.gridView")} aria-pressed={view === "grid"} onClick={() => choose("grid")}>
            <LayoutGrid size={15} />
          </button>
        </Tooltip>
        <Tooltip content={t("remote.list")}>
          <button type="button" aria-label={t("remote.listView")} aria-pressed={view === "list"} onClick={() => choose("list")}>
            <List size={15} />
          </button>
        </Tooltip>
      </div>
      <div className={`favorites-files ${view}`} data-testid="favorite-files">
        {view === "list"
          ? files.map((m) => tile(m, "list"))
          : groupFavoriteFiles(files).flatMap((g) =>
              g.length <= CARDS_PER_GROUP
                ? g.map((m) => tile(m, "card"))
                : [
                    <NearBox key={g[0].id} className="favorite-place card">
                      <FolderCard group={g} missing={missing} onOpen={open} onMore={() => openFolder(g)} />
                    </NearBox>,
                  ],
            )}
      </div>
      {openGroup && (
        <Dialog
          open
          onOpenChange={(o) => !o && setOpenGroup(null)}
          title={t("chat.filesWithSize", { count: openGroup.length, size: formatSize(groupSize(openGroup), t) })}
          description={[formatMessageTime(openGroup[0].senderTs || openGroup[0].ts), openGroup[0].peerName].filter(Boolean).join(" · ")}
          className="favorites-group-dialog"
          testId="favorite-group-dialog"
        >
          <div className="favorites-files card">{openGroup.map((m) => tile(m, "card"))}</div>
        </Dialog>
      )}
    </>
  );
}

function NotesView({ notes, favorites, store, commands, sendMessagesTo, editing, setEditing }: Omit<FavoritesPanelProps, "mode"> & {
  editing: Note | "new" | null;
  setEditing: (n: Note | "new" | null) => void;
}) {
  const t = useT();
  const actions = useChatActions();
  const pick = usePickDevice();
  const [filter, setFilter] = useState("all");
  const [previewing, setPreviewing] = useState<Note | null>(null);
  const placeholder = t("status.imagePlaceholder");

  const shown = useMemo(() => visibleNotes(notes, filter), [notes, filter]);
  const shownIds = useMemo(() => shown.map((n) => n.id), [shown]);
  const commitOrder = useCallback((order: string[]) => store.reorderNotes(reorderWithinFilter(notes, filter, order)), [store, notes, filter]);
  const drag = useCardDrag(shownIds, commitOrder);
  const byId = new Map(notes.map((n) => [n.id, n]));
  const ordered = drag.order ? drag.order.flatMap((id) => byId.get(id) ?? []) : shown;
  const sourceName = (n: Note) => n.sourceName || favorites.find((m) => m.id === n.sourceMessageId)?.peerName || "";

  const copy = (n: Note) => {
    const plain = notePlainText(n.content, placeholder);
    void (isRich(n.content) ? writeClipboard(plain, richFragment(n.content)) : writeClipboard(plain));
  };
  const save = async (n: Note): Promise<string | null> => {
    const plain = notePlainText(n.content, placeholder);
    if (!plain.trim()) return null;
    try {
      return isRich(n.content)
        ? await commands.saveRichHtmlFile(richHtmlPage(noteTitleOf(n, placeholder), sanitize(n.content)))
        : await commands.saveTextNote(plain);
    } catch {
      return null;
    }
  };
  const download = (n: Note) => void save(n).then((path) => {
      if (path) void commands.revealInFolder(path).catch(() => {});
    });
  const openWithSystem = (n: Note) => void save(n).then((path) => {
      if (path) void commands.openPath(path).catch(() => {});
    });
  const send = (n: Note) =>
    void pick({ title: t("favorite.sendNote") }).then(async (ids) => {
      for (const id of ids ?? []) await sendMessagesTo(id, [noteAsMessage(n, true)]);
    });

  return (
    <>
      {notes.length > 0 && (
        <div className="note-filters" role="radiogroup" data-testid="note-filters">
          <button type="button" role="radio" aria-checked={filter === "all"} className="note-filter-all" onClick={() => setFilter("all")} data-color="all">
            {t("favorite.filterAll")}
          </button>
          {NOTE_COLORS.map((c) => (
            <Tooltip key={c.id} content={t(colorLabelKey(c.id))}>
              <button
                type="button"
                role="radio"
                aria-checked={filter === c.id}
                aria-label={t(colorLabelKey(c.id))}
                className="note-filter-dot"
                style={{ background: c.swatch }}
                data-color={c.id}
                onClick={() => setFilter(c.id)}
              />
            </Tooltip>
          ))}
        </div>
      )}
      {ordered.length === 0 ? (
        <div className="favorites-empty" data-testid="notes-empty">
          <StickyNote size={56} strokeWidth={1.2} />
        </div>
      ) : (
        <div className="note-grid" data-testid="note-grid">
          {ordered.map((n) => (
            <NearBox key={n.id} className="note-place">
              <NoteCard
                note={n}
                plain={notePlainText(n.content, placeholder)}
                sourceName={sourceName(n)}
                dragging={drag.dragged === n.id}
                onOpen={() => !drag.endsDrag() && setPreviewing(n)}
                onEdit={() => setEditing(n)}
                onCopy={() => copy(n)}
                onDownload={() => download(n)}
                onSend={() => send(n)}
                onDelete={() => void store.deleteNote(n)}
                onColor={(c) => store.changeNoteColor(n.id, c)}
                onOpenUrl={actions.openUrl}
                onPointerDown={(e) => drag.start(n.id, e)}
              />
            </NearBox>
          ))}
        </div>
      )}
      {previewing && (
        <NotePreviewDialog
          open
          onOpenChange={(o) => !o && setPreviewing(null)}
          record={noteAsMessage(previewing)}
          title={noteTitleOf(previewing, placeholder)}
          subtitle={formatMessageTime(previewing.createdAt)}
          onOpenUrl={actions.openUrl}
          onEdit={() => {
            setPreviewing(null);
            setEditing(previewing);
          }}
          onCopy={() => copy(previewing)}
          onDownload={() => download(previewing)}
          onSend={() => send(previewing)}
          onOpenWithSystem={() => openWithSystem(previewing)}
          favorited={previewing.source === "message" ? true : undefined}
          onToggleFavorite={
            previewing.source === "message"
              ? () => {
                  void store.deleteNote(previewing);
                  setPreviewing(null);
                }
              : undefined
          }
        />
      )}
      {editing && (
        <NoteEditor
          note={editing === "new" ? null : editing}
          onOpenUrl={actions.openUrl}
          onClose={() => setEditing(null)}
          onSave={(title, content, color) =>
            editing === "new" ? store.createNote(title, content, color) : store.updateNote(editing.id, title, content, color)
          }
        />
      )}
    </>
  );
}

export function FavoritesPanel(p: FavoritesPanelProps) {
  const t = useT();
  const actions = useChatActions();
  const [editing, setEditing] = useState<Note | "new" | null>(null);
  const files = useMemo(() => favoriteFiles(p.favorites), [p.favorites]);
  const filesMode = p.mode === "files";
  // Showing the panel checks the files' state again.
  useEffect(() => actions.scanFileStatuses(), [actions, p.mode]);
  return (
    <section className="favorites-panel" data-testid="favorites-panel" data-mode={p.mode}>
      <header className="favorites-head">
        {filesMode ? <Star size={18} fill="currentColor" /> : <FileText size={18} fill="currentColor" />}
        <h2>
          {t(filesMode ? "sidebar.favoriteFiles" : "favorite.title")} <span data-testid="favorites-count">({filesMode ? files.length : p.notes.length})</span>
        </h2>
        {!filesMode && (
          <Button size="sm" onClick={() => setEditing("new")} data-testid="note-add">
            <Plus size={15} />
            {t("favorite.add")}
          </Button>
        )}
      </header>
      <div className="favorites-body">
        {filesMode ? <FilesView files={files} commands={p.commands} sendMessagesTo={p.sendMessagesTo} /> : <NotesView {...p} editing={editing} setEditing={setEditing} />}
      </div>
    </section>
  );
}
