// The open conversation: header, message stream and composer.

import {
  ChevronLeft,
  Folder,
  HardDrive,
  LayoutGrid,
  Loader2,
  MonitorSmartphone,
  Search,
  Trash2,
  Unplug,
  X,
} from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ChatMessage } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { CHAT_ACTIONS_KEY, readChatActions, writeJson, type ChatActionsVisible } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import type { SystemNotice } from "../shell/notices";
import { Avatar } from "../sidebar/Avatar";
import { Button, ConfirmDialog, Input, Tooltip } from "../theme/kit";
import { BatchCard } from "./batch/BatchCard";
import { groupEntries, isBatchEntry, type StreamEntry } from "./batch/grouping";
import { useMissingFiles } from "./batch/useMissingFiles";
import { ChatEnvContext, type ActivePeer } from "./chatContext";
import { Composer, type ComposerProps } from "./composer/Composer";
import type { BatchSummary } from "./conversation";
import { MessageRow } from "./MessageRow";
import { isRich, plainText } from "./richText";
import { filterEntries, resultCount } from "./search";
import "./chat.css";

export type { ActivePeer } from "./chatContext";

// This device's remote access to the open device (visiting side).
export interface RemoteAccessView {
  status: string;
  deadline?: number | null;
}

export interface ChatPanelProps {
  peer: ActivePeer;
  selfName: string;
  messages: ChatMessage[];
  batchFiles: Record<string, BatchSummary>;
  hasMore: boolean;
  loadingMore: boolean;
  onBack: () => void;
  onLoadMore: () => void;
  composer: Omit<ComposerProps, "peer">;
  // Trust level of the open device (0 when not trusted).
  trustLevel?: number;
  remoteAccess?: RemoteAccessView | null;
  // The open device browses the folders this device shares with it.
  sharedActive?: boolean;
  notices?: SystemNotice[];
  // Files of another program dragged over the window, and whether over the composer.
  dragging?: boolean;
  overComposer?: boolean;
  onOpenFolder?: () => void;
  onOpenRemote?: () => void;
  onStopRemote?: () => void;
  onOpenShared?: () => void;
  onClear?: (alsoFiles: boolean) => void;
}

const STICK_PX = 80;
const TOP_LOAD_PX = 60;

type ActionKey = keyof ChatActionsVisible;

type StreamItem = { kind: "entry"; entry: StreamEntry; ts: number } | { kind: "notice"; notice: SystemNotice; ts: number };

export function secondsLeft(deadline: number | null | undefined, now: number): number {
  if (!deadline) return 0;
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

// Entries and notices by time; equal times keep their order (the sort is stable).
export function streamItems(entries: StreamEntry[], notices: SystemNotice[]): StreamItem[] {
  const items: StreamItem[] = entries.map((e) => ({ kind: "entry", entry: e, ts: e.ts }));
  for (const n of notices) items.push({ kind: "notice", notice: n, ts: n.ts });
  if (notices.length) items.sort((a, b) => a.ts - b.ts);
  return items;
}

// The plain text of rich messages, worked out once per text.
const plainCache = new Map<string, string>();
function searchPlain(m: ChatMessage): string {
  const text = m.text ?? "";
  if (!(m.rich || isRich(text))) return text;
  let v = plainCache.get(text);
  if (v === undefined) {
    v = plainText(text, "");
    if (plainCache.size > 2000) plainCache.clear();
    plainCache.set(text, v);
  }
  return v;
}

export type HeaderAction = "shared" | "remote" | "disconnect" | "folder" | "search" | "clear" | "centre";

// The header's buttons, in order, with the ones that cannot be pressed.
export function headerActions(o: {
  trust: number;
  visible: ChatActionsVisible;
  remoteStatus: string | null;
  online: boolean;
  hasMessages: boolean;
}): { shown: HeaderAction[]; disabled: Set<HeaderAction> } {
  const pending = o.remoteStatus === "pending";
  const granted = o.remoteStatus === "granted";
  const full = o.trust >= 2;
  const shown: HeaderAction[] = [];
  const disabled = new Set<HeaderAction>();
  if (full && o.visible.shared) shown.push("shared");
  if (full && (o.visible.remote || pending || granted)) shown.push("remote");
  if (!o.online && !pending && !granted) disabled.add("remote");
  if (granted) shown.push("disconnect");
  if (o.visible.folder) shown.push("folder");
  if (o.visible.search) shown.push("search");
  if (o.visible.clear) shown.push("clear");
  if (!o.hasMessages) disabled.add("clear");
  shown.push("centre");
  return { shown, disabled };
}

function useSecondsLeft(pending: boolean, deadline: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!pending) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, [pending, deadline]);
  return pending ? secondsLeft(deadline, now) : 0;
}

function HeaderButton(p: {
  tip: string;
  label: string;
  onClick?: () => void;
  disabled?: boolean;
  active?: boolean;
  testId: string;
  children: ReactNode;
}) {
  return (
    <Tooltip content={p.tip}>
      <span className="chat-action-wrap">
        <Button
          variant="ghost"
          size="icon"
          className={`chat-action${p.active ? " active" : ""}`}
          aria-label={p.label}
          aria-pressed={p.active === undefined ? undefined : p.active}
          disabled={p.disabled}
          onClick={p.onClick}
          data-testid={p.testId}
        >
          {p.children}
        </Button>
      </span>
    </Tooltip>
  );
}

// Two monitors with packets moving between them.
function EmptyPicture() {
  return (
    <div className="chat-empty" data-testid="chat-empty" aria-hidden="true">
      <div className="empty-scene">
        <div className="empty-monitor" />
        <div className="empty-track">
          <span className="empty-packet" />
          <span className="empty-packet back" />
          <span className="empty-packet late" />
        </div>
        <div className="empty-monitor" />
      </div>
    </div>
  );
}

export function ChatPanel(props: ChatPanelProps) {
  const t = useT();
  const { peer, messages, hasMore, loadingMore, onLoadMore } = props;
  const trust = props.trustLevel ?? 0;
  const remote = props.remoteAccess ?? null;
  const pending = remote?.status === "pending";
  const granted = remote?.status === "granted";
  const seconds = useSecondsLeft(pending, remote?.deadline);

  const stream = useRef<HTMLDivElement | null>(null);
  const stick = useRef(true);
  const anchor = useRef<{ top: number; height: number } | null>(null);
  const lastSeen = useRef<{ peer: string; last: string | null }>({ peer: "", last: null });
  const [hint, setHint] = useState<{ id: string; count: number } | null>(null);

  const [visible, setVisible] = useState<ChatActionsVisible>(() => readChatActions(pageStorage()));
  const flip = useCallback((key: ActionKey) => {
    setVisible((cur) => {
      const next = { ...cur, [key]: !cur[key] };
      writeJson(pageStorage(), CHAT_ACTIONS_KEY, next);
      return next;
    });
  }, []);

  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const searching = searchOpen && query.trim() !== "";
  const [clearOpen, setClearOpen] = useState(false);
  const [clearFiles, setClearFiles] = useState(false);
  const [centreOpen, setCentreOpen] = useState(false);

  const entries = useMemo(() => groupEntries(messages, props.batchFiles), [messages, props.batchFiles]);
  const batchLabel = t("chat.batchUpload");
  const shown = useMemo(
    () => (searching ? filterEntries(entries, query, { plain: searchPlain, batchLabel }) : entries),
    [entries, searching, query, batchLabel],
  );
  const notices = props.notices;
  const items = useMemo(() => streamItems(shown, searching ? [] : (notices ?? [])), [shown, searching, notices]);
  const missing = useMissingFiles(shown);
  const env = useMemo(() => ({ peer, selfName: props.selfName, missing }), [peer, props.selfName, missing]);

  const rowOf = useCallback((id: string) => {
    const el = stream.current;
    return el ? el.querySelector(`[data-message-ids~="${CSS.escape(id)}"]`) : null;
  }, []);
  const rowVisible = useCallback(
    (id: string) => {
      const el = stream.current;
      const row = rowOf(id);
      if (!el || !row) return false;
      const a = row.getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return a.bottom > b.top && a.top < b.bottom;
    },
    [rowOf],
  );

  const toBottom = useCallback(() => {
    const el = stream.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);

  // A fresh conversation starts at its newest message, with no search.
  useEffect(() => {
    stick.current = true;
    anchor.current = null;
    setHint(null);
    setSearchOpen(false);
    setQuery("");
    setCentreOpen(false);
    toBottom();
    const raf = requestAnimationFrame(toBottom);
    const timer = setTimeout(() => stick.current && toBottom(), 100);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(timer);
    };
  }, [peer.id, toBottom]);

  // Whatever changes size while stuck to the bottom keeps the bottom in view;
  // the area's height also bounds the rich-text cards.
  const panel = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const el = stream.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      panel.current?.style.setProperty("--chat-area-height", `${el.clientHeight}px`);
      if (stick.current) toBottom();
    });
    ro.observe(el);
    for (const child of Array.from(el.children)) ro.observe(child);
    return () => ro.disconnect();
  }, [items, toBottom]);

  useLayoutEffect(() => {
    const el = stream.current;
    if (!el) return;
    if (anchor.current) {
      // An older page went in on top: keep what was in view where it was.
      const a = anchor.current;
      if (!loadingMore) {
        el.scrollTop = a.top + (el.scrollHeight - a.height);
        anchor.current = null;
        stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
      }
    } else {
      const last = messages.length ? messages[messages.length - 1] : null;
      const prev = lastSeen.current;
      if (prev.peer === peer.id && last && last.id !== prev.last) {
        const from = messages.findIndex((m) => m.id === prev.last);
        const fresh = messages.slice(from + 1);
        const incoming = fresh.filter((m) => m.direction === "in");
        if (stick.current || fresh.some((m) => m.direction === "out")) {
          toBottom();
          stick.current = true;
          setHint(null);
        } else if (incoming.length > 0) {
          const newest = incoming[incoming.length - 1].id;
          requestAnimationFrame(() => {
            if (rowVisible(newest)) setHint(null);
            else setHint((h) => (h && h.id === newest ? h : { id: newest, count: incoming.length }));
          });
        }
      }
    }
    lastSeen.current = { peer: peer.id, last: messages.length ? messages[messages.length - 1].id : null };
  }, [messages, loadingMore, peer.id, toBottom, rowVisible]);

  const loadEarlier = useCallback(() => {
    const el = stream.current;
    if (!el || !hasMore || loadingMore) return;
    anchor.current = { top: el.scrollTop, height: el.scrollHeight };
    onLoadMore();
  }, [hasMore, loadingMore, onLoadMore]);

  const onScroll = () => {
    const el = stream.current;
    if (!el) return;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    stick.current = fromBottom < STICK_PX;
    if (hint && (fromBottom <= 1 || rowVisible(hint.id))) setHint(null);
    if (el.scrollTop < TOP_LOAD_PX && hasMore && !loadingMore) loadEarlier();
  };

  const closeSearch = () => {
    setSearchOpen(false);
    setQuery("");
  };
  const toggleSearch = () => (searchOpen ? closeSearch() : setSearchOpen(true));
  const openClear = () => {
    setClearFiles(false);
    setClearOpen(true);
  };

  const status = peer.shadow
    ? t("sidebar.shadowHint")
    : peer.online
      ? t("chat.onlineIp", { address: `${peer.ip}:${peer.port}` })
      : t("chat.offlineAutoSend");

  const full = trust >= 2;
  const noMessages = messages.length === 0;
  const actions = headerActions({ trust, visible, remoteStatus: remote?.status ?? null, online: peer.online, hasMessages: !noMessages });
  const has = (a: HeaderAction) => actions.shown.includes(a);
  const remoteDisabled = actions.disabled.has("remote");
  const remoteTip = pending
    ? `${t("remote.waitingConfirm", { name: peer.name })} · ${t("format.seconds", { n: seconds })}`
    : granted
      ? t("chat.openRemoteFiles")
      : peer.online
        ? t("chat.remoteFiles")
        : t("chat.peerOffline");
  const platform = peer.shadow ? "" : peer.platform || (/^\d{6,12}$/.test(peer.id) ? "android" : "windows");

  // The actions the app centre offers, in its order.
  const tiles: { key: ActionKey; label: string; icon: ReactNode; run: () => void; disabled?: boolean; when: boolean }[] = [
    { key: "remote", label: t("chat.remoteAccess"), icon: <HardDrive size={18} />, run: () => props.onOpenRemote?.(), disabled: remoteDisabled, when: full },
    { key: "shared", label: t("chat.sharedMonitor"), icon: <MonitorSmartphone size={18} />, run: () => props.onOpenShared?.(), when: full },
    { key: "search", label: t("chat.search"), icon: <Search size={18} />, run: toggleSearch, when: true },
    { key: "folder", label: t("remote.openFolder"), icon: <Folder size={18} />, run: () => props.onOpenFolder?.(), when: true },
    { key: "clear", label: t("chat.clearHistory"), icon: <Trash2 size={18} />, run: openClear, disabled: noMessages, when: true },
  ];

  let body: ReactNode;
  if (noMessages && !loadingMore && !(notices && notices.length)) body = <EmptyPicture />;
  else if (items.length === 0)
    body = (
      <div className="chat-no-matches" data-testid="chat-no-matches">
        <div className="no-matches-title">{t("chat.noMatches")}</div>
        <div className="no-matches-hint">{t("chat.tryAnotherKeyword")}</div>
      </div>
    );
  else
    body = items.map((it) =>
      it.kind === "notice" ? (
        <div key={it.notice.id} className="chat-notice" data-testid="chat-notice">
          <span>{it.notice.text}</span>
        </div>
      ) : isBatchEntry(it.entry) ? (
        <BatchCard key={it.entry.id} entry={it.entry} />
      ) : (
        <MessageRow key={it.entry.id} m={it.entry} />
      ),
    );

  return (
    <ChatEnvContext.Provider value={env}>
      <section
        ref={panel}
        className={`chat-panel${peer.online || peer.shadow ? "" : " offline"}`}
        data-testid="chat-panel"
        data-peer-id={peer.id}
      >
        <header className="chat-header">
          <Tooltip content={t("chat.back")}>
            <Button variant="ghost" size="icon" aria-label={t("chat.backToDevices")} onClick={props.onBack} data-testid="chat-back">
              <ChevronLeft size={18} />
            </Button>
          </Tooltip>
          <Avatar name={peer.name} size={42} online={peer.online} platform={platform} />
          <div className="chat-title">
            <div className="chat-name" data-testid="chat-name">
              {peer.name}
            </div>
            <div className="chat-status" data-testid="chat-status">
              {status}
            </div>
          </div>
          <div className="chat-actions" data-testid="chat-actions">
            {has("shared") && (
              <HeaderButton
                tip={t("chat.viewSharedMonitor")}
                label={t("chat.sharedMonitor")}
                active={!!props.sharedActive}
                onClick={props.onOpenShared}
                testId="chat-action-shared"
              >
                <MonitorSmartphone size={17} />
              </HeaderButton>
            )}
            {has("remote") && (
              <HeaderButton
                tip={remoteTip}
                label={t("chat.remoteAccess")}
                disabled={remoteDisabled}
                active={granted}
                onClick={props.onOpenRemote}
                testId="chat-action-remote"
              >
                {pending ? <Loader2 size={17} className="spin" /> : <HardDrive size={17} />}
              </HeaderButton>
            )}
            {has("disconnect") && (
              <HeaderButton tip={t("chat.disconnectRemote")} label={t("chat.disconnectRemote")} onClick={props.onStopRemote} testId="chat-action-disconnect">
                <Unplug size={17} />
              </HeaderButton>
            )}
            {has("folder") && (
              <HeaderButton tip={t("remote.openFolder")} label={t("remote.openFolder")} onClick={props.onOpenFolder} testId="chat-action-folder">
                <Folder size={17} />
              </HeaderButton>
            )}
            {has("search") && (
              <HeaderButton tip={t("chat.search")} label={t("chat.searchHistory")} active={searchOpen} onClick={toggleSearch} testId="chat-action-search">
                <Search size={17} />
              </HeaderButton>
            )}
            {has("clear") && (
              <HeaderButton
                tip={t("chat.clearHistory")}
                label={t("chat.clearCurrentHistory")}
                disabled={actions.disabled.has("clear")}
                onClick={openClear}
                testId="chat-action-clear"
              >
                <Trash2 size={17} />
              </HeaderButton>
            )}
            <AppCentre
              open={centreOpen}
              onOpenChange={setCentreOpen}
              tiles={tiles.filter((x) => x.when)}
              visible={visible}
              onFlip={flip}
            />
          </div>
        </header>
        {searchOpen && (
          <SearchBar
            query={query}
            onQuery={setQuery}
            onClose={closeSearch}
            count={query.trim() !== "" ? resultCount(shown) : null}
          />
        )}
        {pending && (
          <div className="remote-pending" data-testid="remote-pending">
            <Loader2 size={14} className="spin" />
            <span>{t("remote.waitingConfirm", { name: peer.name })}</span>
            <span className="remote-seconds">{t("format.seconds", { n: seconds })}</span>
            <Button variant="ghost" size="sm" onClick={props.onStopRemote}>
              {t("remote.cancelRequest")}
            </Button>
          </div>
        )}
        <div className="chat-stream-wrap">
          <div
            className="chat-stream"
            ref={stream}
            onScroll={onScroll}
            role="log"
            aria-live="polite"
            aria-label={t("chat.chatWith", { name: peer.name })}
            data-testid="chat-stream"
          >
            {(hasMore || loadingMore) && (
              <Button
                variant="ghost"
                size="sm"
                className="load-earlier"
                disabled={loadingMore}
                onClick={loadEarlier}
                data-testid="load-earlier"
              >
                {loadingMore ? t("chat.loading") : t("chat.loadEarlier")}
              </Button>
            )}
            {body}
          </div>
          {hint && (
            <button
              type="button"
              className="new-messages"
              data-testid="new-messages"
              onClick={() => {
                const row = rowOf(hint.id);
                if (row) row.scrollIntoView({ block: "end", behavior: "smooth" });
                else stream.current?.scrollTo({ top: stream.current.scrollHeight, behavior: "smooth" });
                setHint(null);
              }}
            >
              {hint.count > 1 ? t("chat.newMessagesCount", { count: hint.count }) : t("chat.newMessages")}
            </button>
          )}
          {props.dragging && !props.overComposer && (
            <div className="chat-drop-overlay" data-testid="chat-drop-overlay">
              <span>{t("chat.dropToPending")}</span>
            </div>
          )}
        </div>
        <Composer peer={peer} {...props.composer} />
        <ConfirmDialog
          open={clearOpen}
          onOpenChange={setClearOpen}
          title={t("chat.clearHistoryTitle")}
          description={t("chat.clearHistoryDesc", { name: peer.name })}
          cancelLabel={t("common.cancel")}
          confirmLabel={t("chat.clear")}
          destructive
          testId="clear-dialog"
          onConfirm={() => {
            setClearOpen(false);
            props.onClear?.(clearFiles);
          }}
        >
          <label className="tick">
            <input type="checkbox" checked={clearFiles} onChange={(e) => setClearFiles(e.target.checked)} data-testid="clear-files" />
            <span>{t("chat.clearFilesOption")}</span>
          </label>
        </ConfirmDialog>
      </section>
    </ChatEnvContext.Provider>
  );
}

function SearchBar(p: { query: string; onQuery: (q: string) => void; onClose: () => void; count: number | null }) {
  const t = useT();
  return (
    <div className="chat-search" data-testid="chat-search">
      <Search size={15} className="chat-search-icon" />
      <Input
        autoFocus
        value={p.query}
        placeholder={t("chat.searchHistory")}
        aria-label={t("chat.searchHistory")}
        onChange={(e) => p.onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            p.onClose();
          }
        }}
        data-testid="chat-search-input"
      />
      {p.count !== null && (
        <span className="chat-search-count" data-testid="chat-search-count">
          {t("chat.searchResultCount", { count: p.count })}
        </span>
      )}
      <Tooltip content={t("chat.closeSearch")}>
        <Button variant="ghost" size="icon-sm" aria-label={t("chat.closeSearch")} onClick={p.onClose} data-testid="chat-search-close">
          <X size={15} />
        </Button>
      </Tooltip>
    </div>
  );
}

function AppCentre(p: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tiles: { key: ActionKey; label: string; icon: ReactNode; run: () => void; disabled?: boolean }[];
  visible: ChatActionsVisible;
  onFlip: (key: ActionKey) => void;
}) {
  const t = useT();
  const box = useRef<HTMLDivElement | null>(null);
  const { open, onOpenChange } = p;
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) onOpenChange(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onOpenChange(false);
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, [open, onOpenChange]);
  return (
    <div className="app-centre" ref={box}>
      <HeaderButton tip={t("chat.appCenter")} label={t("chat.appCenter")} active={open} onClick={() => onOpenChange(!open)} testId="chat-action-centre">
        <LayoutGrid size={17} />
      </HeaderButton>
      {open && (
        <div className="app-centre-menu" role="dialog" aria-label={t("chat.appCenter")} data-testid="app-centre">
          <div className="app-centre-title">{t("chat.appCenter")}</div>
          <div className="app-centre-grid">
            {p.tiles.map((tile) => {
              const shown = p.visible[tile.key];
              return (
                <div key={tile.key} className="app-tile" data-testid={`app-tile-${tile.key}`}>
                  <button
                    type="button"
                    className="app-tile-main"
                    disabled={tile.disabled}
                    onClick={() => {
                      onOpenChange(false);
                      tile.run();
                    }}
                  >
                    <span className="app-tile-icon">{tile.icon}</span>
                    <span className="app-tile-label">{tile.label}</span>
                  </button>
                  <Tooltip content={shown ? t("chat.appCenter.hide") : t("chat.appCenter.show")}>
                    <button
                      type="button"
                      className={`app-tile-badge${shown ? " shown" : ""}`}
                      aria-label={shown ? t("chat.appCenter.hide") : t("chat.appCenter.show")}
                      aria-pressed={shown}
                      onClick={() => p.onFlip(tile.key)}
                      data-testid={`app-tile-pin-${tile.key}`}
                    >
                      {shown ? "−" : "＋"}
                    </button>
                  </Tooltip>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
