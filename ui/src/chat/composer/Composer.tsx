// The footer of the chat panel: pending files, toolbar, the plain or rich
// input and the send button.

import { Camera, Paperclip, Send, Star, StickyNote, Type } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent as ReactClipboardEvent,
  type DragEvent as ReactDragEvent,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { commands, shell } from "../../bridge/api";
import type { ChatMessage, Note } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { COMPOSER_HEIGHT_KEY, readComposerHeight, writePref } from "../../lib/prefs";
import { pageStorage } from "../../lib/storage";
import { Button, Tooltip } from "../../theme/kit";
import type { ActivePeer } from "../chatContext";
import { looksLikeMarkdown, renderMarkdown, sanitize } from "../richText";
import { canSendFiles, canSendText, dragHeight, fitHeight, planSend, resetHeight, richState, sendPlanned } from "./composerRules";
import { favoriteFiles, noteMessage } from "./favorites";
import { FavoritesPopover, type FavoriteSection } from "./FavoritesPopover";
import {
  appendEntries,
  attachmentPlan,
  buildEntries,
  collectAttachment,
  INTERNAL_DRAG_TYPE,
  readAsDataUrl,
  runAttachment,
  type PendingEntry,
  type TransferLike,
} from "./pending";
import { PendingStrip } from "./PendingStrip";
import "./composer.css";

export interface ComposerDropRequest {
  id: number;
  peerId: string;
  paths: string[];
}

export interface ComposerProps {
  peer: ActivePeer;
  onSendText: (text: string, rich: boolean) => void;
  onSendFiles: (peerId: string, paths: string[]) => void;
  onSendMessages?: (peerId: string, messages: ChatMessage[]) => void;
  onToast?: (text: string) => void;
  favorites?: readonly ChatMessage[];
  notes?: readonly Note[];
  // Files from outside are dragged over the composer zone.
  dragOverComposer?: boolean;
  dropRequest?: ComposerDropRequest | null;
  // The newest screenshot handed to the composer.
  capture?: { id: number; path: string } | null;
}

const errorText = (err: unknown): string =>
  typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err);

const innerHeight = () => (typeof window === "undefined" ? 740 : window.innerHeight);

function storeHeight(h: number) {
  writePref(pageStorage(), COMPOSER_HEIGHT_KEY, String(Math.round(h)));
}

// The input takes the focus; without a selection inside it the caret goes to
// its end; the node replaces the selection and the caret lands after it.
function insertAtCaret(el: HTMLElement, node: Node) {
  el.focus();
  const sel = window.getSelection();
  let range: Range;
  if (sel && sel.rangeCount > 0 && el.contains(sel.getRangeAt(0).commonAncestorContainer)) range = sel.getRangeAt(0);
  else {
    range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
  }
  range.deleteContents();
  const last = node.nodeType === Node.DOCUMENT_FRAGMENT_NODE ? node.lastChild : node;
  range.insertNode(node);
  if (last && sel) {
    const after = document.createRange();
    after.setStartAfter(last);
    after.collapse(true);
    sel.removeAllRanges();
    sel.addRange(after);
  }
}

function htmlFragment(html: string): DocumentFragment {
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  return tpl.content;
}

function imageFilesOf(data: DataTransfer): File[] {
  const fromItems = Array.from(data.items ?? [])
    .filter((it) => it.kind === "file" && it.type.startsWith("image/"))
    .map((it) => it.getAsFile())
    .filter((f): f is File => !!f);
  if (fromItems.length) return fromItems;
  return Array.from(data.files ?? []).filter((f) => f.type.startsWith("image/"));
}

export function Composer(props: ComposerProps) {
  // Everything but the height starts over with another device.
  return <ComposerBody key={props.peer.id} {...props} />;
}

function ComposerBody(props: ComposerProps) {
  const t = useT();
  const { peer, onSendText, onSendFiles } = props;
  const toast = useCallback((text: string) => props.onToast?.(text), [props.onToast]);

  const [plain, setPlain] = useState("");
  const [rich, setRich] = useState(false);
  const richHtml = useRef("");
  const [richHasContent, setRichHasContent] = useState(false);
  const [section, setSection] = useState<FavoriteSection | null>(null);
  const [pending, setPending] = useState<PendingEntry[]>([]);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const [preparing, setPreparing] = useState(0);
  const [collapsed, setCollapsed] = useState(false);
  const [failedThumbs, setFailedThumbs] = useState<ReadonlySet<string>>(new Set());
  const [height, setHeight] = useState(() => fitHeight(readComposerHeight(pageStorage()), innerHeight()));

  const richInput = useRef<HTMLDivElement | null>(null);
  const rightGroup = useRef<HTMLDivElement | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const device = peer.id;

  const begin = useCallback(() => setPreparing((n) => n + 1), []);
  const end = useCallback(() => {
    if (alive.current) setPreparing((n) => Math.max(0, n - 1));
  }, []);

  // Paths become entries for `forDevice`; an answer that comes after the
  // conversation changed adds nothing. Answers how many were added.
  const addPaths = useCallback(
    async (paths: string[], forDevice: string): Promise<number> => {
      const have = new Set(pendingRef.current.map((e) => e.path));
      const entries = await buildEntries(paths, have, commands.inspectFiles);
      if (!alive.current || forDevice !== device || entries.length === 0) return 0;
      const next = appendEntries(pendingRef.current, entries);
      const added = next.length - pendingRef.current.length;
      pendingRef.current = next;
      setPending(next);
      return added;
    },
    [device],
  );

  const attach = useCallback(
    (data: TransferLike, prevent: () => void): boolean => {
      const a = collectAttachment(data);
      const plan = attachmentPlan(a);
      if (plan === "none") return false;
      prevent();
      const started = device;
      begin();
      void runAttachment(plan, a, {
        readDataUrl: readAsDataUrl,
        saveClipboardImage: commands.saveClipboardImage,
        clipboardFiles: commands.clipboardFiles,
        addPaths: async (paths) => void (await addPaths(paths, started)),
        toast,
        t,
        errorText,
      }).finally(end);
      return true;
    },
    [device, begin, end, addPaths, toast, t],
  );

  // Drop requests and screenshots of the shell, each taken once.
  // A screenshot that came before this composer opened is not its own.
  const taken = useRef<{ drop: number; capture: number }>({ drop: 0, capture: props.capture?.id ?? 0 });
  const { dropRequest, capture } = props;
  useEffect(() => {
    if (!dropRequest || dropRequest.id === taken.current.drop || dropRequest.peerId !== device) return;
    taken.current.drop = dropRequest.id;
    begin();
    void addPaths(dropRequest.paths, device)
      .then((n) => {
        if (n > 0) toast(t("chat.filesAdded", { count: n }));
      })
      .finally(end);
  }, [dropRequest, device, addPaths, begin, end, toast, t]);
  useEffect(() => {
    if (!capture || capture.id === taken.current.capture) return;
    taken.current.capture = capture.id;
    begin();
    void addPaths([capture.path], device).finally(end);
  }, [capture, device, addPaths, begin, end]);

  // Height: kept within the window's maximum; dragging the top edge.
  useEffect(() => {
    const onResize = () => setHeight((h) => fitHeight(h, innerHeight()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const resizing = useRef<{ h: number; y: number } | null>(null);
  const onResizeDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    resizing.current = { h: height, y: e.clientY };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.classList.add("composer-resizing");
  };
  const onResizeMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = resizing.current;
    if (r) setHeight(dragHeight(r.h, r.y, e.clientY, innerHeight()));
  };
  const onResizeEnd = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = resizing.current;
    if (!r) return;
    resizing.current = null;
    document.body.classList.remove("composer-resizing");
    const h = dragHeight(r.h, r.y, e.clientY, innerHeight());
    setHeight(h);
    storeHeight(h);
  };
  useEffect(() => () => document.body.classList.remove("composer-resizing"), []);
  const onResizeDouble = () => {
    const h = resetHeight(innerHeight());
    setHeight(h);
    storeHeight(h);
  };

  // Rich input.
  const syncRich = useCallback(() => {
    const el = richInput.current;
    if (!el) return;
    const s = richState(el);
    if (s.empty) {
      el.innerHTML = "";
      richHtml.current = "";
      setRichHasContent(false);
      return;
    }
    richHtml.current = el.innerHTML;
    setRichHasContent(s.hasContent);
  }, []);
  useLayoutEffect(() => {
    // Back in rich mode: what the input held before comes back.
    if (rich && richInput.current) {
      richInput.current.innerHTML = richHtml.current;
      syncRich();
    }
  }, [rich, syncRich]);

  const toggleMode = () => {
    if (rich) {
      if (richInput.current) richHtml.current = richInput.current.innerHTML;
      setRich(false);
    } else {
      setPlain("");
      setRich(true);
    }
  };

  const imageItem = (dataUrl: string) => {
    const item = document.createElement("span");
    item.className = "composer-image-item";
    item.setAttribute("contenteditable", "false");
    const img = document.createElement("img");
    img.className = "composer-image";
    img.src = dataUrl;
    img.alt = t("chat.imageAlt");
    img.draggable = false;
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "composer-image-remove";
    remove.setAttribute("contenteditable", "false");
    remove.setAttribute("aria-label", t("chat.removeImage"));
    remove.textContent = "×";
    item.append(img, remove);
    return item;
  };

  const insertRich = (node: Node) => {
    const el = richInput.current;
    if (!el) return;
    insertAtCaret(el, node);
    syncRich();
  };

  const onRichPaste = (e: ReactClipboardEvent<HTMLDivElement>) => {
    const data = e.clipboardData;
    if (!data) return;
    const images = imageFilesOf(data);
    const text = data.getData("text/plain");
    if (images.length === 0) {
      if (attach(data, () => e.preventDefault())) return;
      if (text && looksLikeMarkdown(text)) {
        e.preventDefault();
        insertRich(htmlFragment(renderMarkdown(text)));
        return;
      }
    }
    const html = data.getData("text/html");
    if (html) {
      e.preventDefault();
      insertRich(htmlFragment(sanitize(html)));
      return;
    }
    e.preventDefault();
    if (images.length === 0) {
      if (text) insertRich(document.createTextNode(text));
      return;
    }
    begin();
    void Promise.allSettled(images.map(readAsDataUrl))
      .then((results) => {
        if (!alive.current) return;
        const frag = document.createDocumentFragment();
        for (const r of results) if (r.status === "fulfilled" && r.value.startsWith("data:")) frag.append(imageItem(r.value));
        if (frag.childNodes.length) insertRich(frag);
      })
      .finally(end);
  };

  const onRichClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const btn = (e.target as HTMLElement).closest?.(".composer-image-remove");
    if (!btn) return;
    e.preventDefault();
    btn.closest(".composer-image-item")?.remove();
    syncRich();
  };

  // Plain input.
  const onPlainPaste = (e: ReactClipboardEvent<HTMLTextAreaElement>) => {
    if (e.clipboardData) attach(e.clipboardData, () => e.preventDefault());
  };
  const takesDrop = (dt: DataTransfer) => {
    const types = Array.from(dt.types ?? []);
    return types.includes("Files") || types.includes(INTERNAL_DRAG_TYPE);
  };
  const onPlainDragOver = (e: ReactDragEvent<HTMLTextAreaElement>) => {
    if (!takesDrop(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onPlainDrop = (e: ReactDragEvent<HTMLTextAreaElement>) => {
    if (!takesDrop(e.dataTransfer)) return;
    attach(e.dataTransfer, () => e.preventDefault());
  };

  // Sending.
  const isPreparing = preparing > 0;
  const textReady = canSendText({ preparing: isPreparing, rich, richHtml: richHtml.current, richHasContent, plain });
  const filesReady = canSendFiles({ preparing: isPreparing, pending });
  const sendEverything = () => {
    const plan = planSend({
      preparing: isPreparing,
      rich,
      richHtml: richInput.current?.innerHTML || richHtml.current,
      richHasContent,
      plain,
      pending: pendingRef.current,
    });
    if (!plan) return;
    if (plan.clearRich && richInput.current) {
      richInput.current.innerHTML = "";
      richHtml.current = "";
      setRichHasContent(false);
    }
    if (plan.clearPlain) setPlain("");
    if (plan.files) {
      pendingRef.current = [];
      setPending([]);
    }
    sendPlanned(plan, { text: onSendText, files: (paths) => onSendFiles(device, paths) });
  };
  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (isPreparing) toast(t("chat.imagePreparing"));
    else sendEverything();
  };

  // Toolbar.
  const pickFiles = async () => {
    const started = device;
    begin();
    try {
      const answer = await shell.openDialog({ multiple: true, title: t("chat.pickFilesTitle") });
      const paths = Array.isArray(answer) ? answer : answer ? [answer] : [];
      if (paths.length) await addPaths(paths, started);
    } catch (err) {
      toast(errorText(err));
    } finally {
      end();
    }
  };
  const screenshot = () => void commands.startScreenshot().catch((err: unknown) => toast(errorText(err)));
  const openSection = (s: FavoriteSection) => setSection((cur) => (cur === s ? null : s));
  const closeSection = useCallback(() => setSection(null), []);

  const placeholder = peer.online ? t("chat.composerPlaceholder", { name: peer.name }) : t("chat.composerOffline");
  const label = peer.online ? t("chat.sendTo", { name: peer.name }) : t("chat.sendToOffline", { name: peer.name });
  const sendLabel = textReady ? t("common.send") : filesReady ? t("chat.sendFileCount", { count: pending.length }) : t("chat.cannotSend");

  return (
    <div className="composer" style={{ height }} data-testid="composer" data-rich={rich ? "1" : "0"}>
      {pending.length > 0 && (
        <PendingStrip
          entries={pending}
          collapsed={collapsed}
          failedThumbs={failedThumbs}
          onToggle={() => setCollapsed((c) => !c)}
          onRemove={(path) => {
            const next = pendingRef.current.filter((e) => e.path !== path);
            pendingRef.current = next;
            setPending(next);
          }}
          onThumbError={(path) => setFailedThumbs((cur) => (cur.has(path) ? cur : new Set(cur).add(path)))}
        />
      )}
      <Tooltip content={t("chat.resizeComposer")}>
        <div
          className="composer-resize"
          onPointerDown={onResizeDown}
          onPointerMove={onResizeMove}
          onPointerUp={onResizeEnd}
          onPointerCancel={onResizeEnd}
          onDoubleClick={onResizeDouble}
          data-testid="composer-resize"
        />
      </Tooltip>
      <div className="composer-toolbar">
        <div className="composer-tools">
          <Tooltip content={t("chat.sendFiles")}>
            <Button variant="ghost" size="icon-sm" aria-label={t("chat.sendFiles")} onClick={() => void pickFiles()} data-testid="composer-send-files">
              <Paperclip size={16} />
            </Button>
          </Tooltip>
          <Tooltip content={t("chat.screenshot")}>
            <Button variant="ghost" size="icon-sm" aria-label={t("chat.screenshot")} onClick={screenshot} data-testid="composer-screenshot">
              <Camera size={16} />
            </Button>
          </Tooltip>
          <Tooltip content={rich ? t("chat.switchToText") : t("chat.switchToRich")}>
            <Button
              variant="ghost"
              size="icon-sm"
              className={rich ? "pressed" : undefined}
              aria-label={rich ? t("chat.switchToText") : t("chat.switchToRich")}
              aria-pressed={rich}
              onClick={toggleMode}
              data-testid="composer-mode"
            >
              <Type size={16} />
            </Button>
          </Tooltip>
        </div>
        <div className="composer-tools" ref={rightGroup}>
          <Tooltip content={t("sidebar.favoriteFiles")}>
            <Button
              variant="ghost"
              size="icon-sm"
              className={section === "files" ? "pressed" : undefined}
              aria-label={t("sidebar.favoriteFiles")}
              onClick={() => openSection("files")}
              data-testid="composer-favorite-files"
            >
              <Star size={16} />
            </Button>
          </Tooltip>
          <Tooltip content={t("sidebar.favoriteMessages")}>
            <Button
              variant="ghost"
              size="icon-sm"
              className={section === "messages" ? "pressed" : undefined}
              aria-label={t("sidebar.favoriteMessages")}
              onClick={() => openSection("messages")}
              data-testid="composer-favorite-notes"
            >
              <StickyNote size={16} />
            </Button>
          </Tooltip>
        </div>
        {section && (
          <FavoritesPopover
            section={section}
            files={favoriteFiles(props.favorites ?? [])}
            notes={props.notes ?? []}
            keepOpenOn={rightGroup}
            onClose={closeSection}
            onSendFiles={(paths) => onSendFiles(device, paths)}
            onSendNotes={(notes) => props.onSendMessages?.(device, notes.map(noteMessage))}
          />
        )}
      </div>
      <div className="composer-input">
        {rich ? (
          <div
            ref={richInput}
            className="composer-rich"
            contentEditable
            suppressContentEditableWarning
            role="textbox"
            aria-multiline="true"
            aria-label={label}
            data-placeholder={placeholder}
            onInput={syncRich}
            onPaste={onRichPaste}
            onClick={onRichClick}
            onKeyDown={onKey}
            data-testid="composer-rich"
          />
        ) : (
          <textarea
            value={plain}
            onChange={(e) => setPlain(e.target.value)}
            onKeyDown={onKey}
            onPaste={onPlainPaste}
            onDragOver={onPlainDragOver}
            onDrop={onPlainDrop}
            placeholder={placeholder}
            aria-label={label}
            data-testid="composer-input"
          />
        )}
        <Button
          className="composer-send"
          size="icon"
          disabled={!textReady && !filesReady}
          aria-label={sendLabel}
          title={sendLabel}
          onClick={sendEverything}
          data-testid="composer-send"
        >
          <Send size={16} />
        </Button>
      </div>
      {props.dragOverComposer && (
        <div className="composer-drop" data-testid="composer-drop">
          {t("chat.dropToSend")}
        </div>
      )}
    </div>
  );
}
