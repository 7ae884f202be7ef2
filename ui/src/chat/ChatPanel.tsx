// The open conversation: header, message stream and composer. Holds the
// panel's own state (search, shown actions, dialogs); the views draw it.

import { Folder, HardDrive, MonitorSmartphone, Search, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useBridge } from "../bridge/context";
import type { ChatMessage } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { CHAT_ACTIONS_KEY, readChatActions, writeJson, type ChatActionsVisible } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import type { SystemNotice } from "../shell/notices";
import { groupEntries } from "./batch/grouping";
import { useMissingFiles } from "./batch/useMissingFiles";
import { ChatEnvContext, type ActivePeer } from "./chatContext";
import { Composer, type ComposerProps } from "./composer/Composer";
import type { BatchSummary } from "./conversation";
import type { CentreTile } from "./panel/AppCentre";
import { ChatHeader, RemotePendingBar } from "./panel/ChatHeader";
import { ClearHistoryDialog } from "./panel/ClearHistoryDialog";
import { MessageStream } from "./panel/MessageStream";
import { headerActions, searchPlain, secondsLeft, streamItems, type ActionKey } from "./panel/panelRules";
import { SearchBar } from "./panel/SearchBar";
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

function useSecondsLeft(pending: boolean, deadline: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!pending) return;
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 500);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [pending, deadline]);
  return pending ? secondsLeft(deadline, now) : 0;
}

export function ChatPanel(props: ChatPanelProps) {
  const t = useT();
  const { commands } = useBridge();
  const { peer, messages, loadingMore } = props;
  const trust = props.trustLevel ?? 0;
  const remote = props.remoteAccess ?? null;
  const pending = remote?.status === "pending";
  const granted = remote?.status === "granted";
  const seconds = useSecondsLeft(pending, remote?.deadline);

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
  // A fresh conversation starts with no search and the app centre closed.
  const [shownPeer, setShownPeer] = useState(peer.id);
  if (shownPeer !== peer.id) {
    setShownPeer(peer.id);
    setSearchOpen(false);
    setQuery("");
    setCentreOpen(false);
  }

  const entries = useMemo(() => groupEntries(messages, props.batchFiles), [messages, props.batchFiles]);
  const batchLabel = t("chat.batchUpload");
  const shown = useMemo(
    () => (searching ? filterEntries(entries, query, { plain: searchPlain, batchLabel }) : entries),
    [entries, searching, query, batchLabel],
  );
  const notices = props.notices;
  const items = useMemo(() => streamItems(shown, searching ? [] : (notices ?? [])), [shown, searching, notices]);
  const missing = useMissingFiles(shown, commands.inspectFiles);
  const env = useMemo(() => ({ peer, selfName: props.selfName, missing }), [peer, props.selfName, missing]);

  const panel = useRef<HTMLElement | null>(null);
  const onAreaHeight = useCallback((px: number) => panel.current?.style.setProperty("--chat-area-height", `${px}px`), []);

  const closeSearch = () => {
    setSearchOpen(false);
    setQuery("");
  };
  const toggleSearch = () => (searchOpen ? closeSearch() : setSearchOpen(true));
  const openClear = () => {
    setClearFiles(false);
    setClearOpen(true);
  };

  const full = trust >= 2;
  const noMessages = messages.length === 0;
  const actions = headerActions({ trust, visible, remoteStatus: remote?.status ?? null, online: peer.online, hasMessages: !noMessages });
  const remoteDisabled = actions.disabled.has("remote");
  const remoteTip = pending
    ? `${t("remote.waitingConfirm", { name: peer.name })} · ${t("format.seconds", { n: seconds })}`
    : granted
      ? t("chat.openRemoteFiles")
      : peer.online
        ? t("chat.remoteFiles")
        : t("chat.peerOffline");

  // The actions the app centre offers, in its order.
  const tiles: (CentreTile & { when: boolean })[] = [
    { key: "remote", label: t("chat.remoteAccess"), icon: <HardDrive size={18} />, run: () => props.onOpenRemote?.(), disabled: remoteDisabled, when: full },
    { key: "shared", label: t("chat.sharedMonitor"), icon: <MonitorSmartphone size={18} />, run: () => props.onOpenShared?.(), when: full },
    { key: "search", label: t("chat.search"), icon: <Search size={18} />, run: toggleSearch, when: true },
    { key: "folder", label: t("remote.openFolder"), icon: <Folder size={18} />, run: () => props.onOpenFolder?.(), when: true },
    { key: "clear", label: t("chat.clearHistory"), icon: <Trash2 size={18} />, run: openClear, disabled: noMessages, when: true },
  ];

  const empty = noMessages && !loadingMore && !(notices && notices.length) ? "picture" : items.length === 0 ? "noMatches" : null;

  return (
    <ChatEnvContext.Provider value={env}>
      <section
        ref={panel}
        className={`chat-panel${peer.online || peer.shadow ? "" : " offline"}`}
        data-testid="chat-panel"
        data-peer-id={peer.id}
      >
        <ChatHeader
          peer={peer}
          actions={actions}
          remoteTip={remoteTip}
          pending={pending}
          granted={granted}
          sharedActive={!!props.sharedActive}
          searchOpen={searchOpen}
          centreOpen={centreOpen}
          centreTiles={tiles.filter((x) => x.when)}
          visible={visible}
          onBack={props.onBack}
          onOpenShared={props.onOpenShared}
          onOpenRemote={props.onOpenRemote}
          onStopRemote={props.onStopRemote}
          onOpenFolder={props.onOpenFolder}
          onToggleSearch={toggleSearch}
          onOpenClear={openClear}
          onCentreOpenChange={setCentreOpen}
          onFlip={flip}
        />
        {searchOpen && (
          <SearchBar query={query} onQuery={setQuery} onClose={closeSearch} count={query.trim() !== "" ? resultCount(shown) : null} />
        )}
        {pending && <RemotePendingBar name={peer.name} seconds={seconds} onCancel={props.onStopRemote} />}
        <MessageStream
          peerId={peer.id}
          peerName={peer.name}
          messages={messages}
          items={items}
          empty={empty}
          hasMore={props.hasMore}
          loadingMore={loadingMore}
          onLoadMore={props.onLoadMore}
          dragging={props.dragging}
          overComposer={props.overComposer}
          onAreaHeight={onAreaHeight}
        />
        <Composer peer={peer} {...props.composer} />
        <ClearHistoryDialog
          open={clearOpen}
          name={peer.name}
          alsoFiles={clearFiles}
          onOpenChange={setClearOpen}
          onAlsoFiles={setClearFiles}
          onConfirm={() => {
            setClearOpen(false);
            props.onClear?.(clearFiles);
          }}
        />
      </section>
    </ChatEnvContext.Provider>
  );
}
