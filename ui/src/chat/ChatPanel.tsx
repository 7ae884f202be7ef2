// The open conversation: header, message stream and composer.

import { ChevronLeft } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ChatMessage } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { Avatar } from "../sidebar/Avatar";
import { Button, Tooltip } from "../theme/kit";
import { BatchCard } from "./batch/BatchCard";
import { groupEntries, isBatchEntry } from "./batch/grouping";
import { useMissingFiles } from "./batch/useMissingFiles";
import { ChatEnvContext, type ActivePeer } from "./chatContext";
import { Composer, type ComposerProps } from "./composer/Composer";
import type { BatchSummary } from "./conversation";
import { MessageRow } from "./MessageRow";
import "./chat.css";

export type { ActivePeer } from "./chatContext";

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
}

const STICK_PX = 80;
const TOP_LOAD_PX = 60;

export function ChatPanel(props: ChatPanelProps) {
  const t = useT();
  const { peer, messages, hasMore, loadingMore, onLoadMore } = props;
  const stream = useRef<HTMLDivElement | null>(null);
  const stick = useRef(true);
  const anchor = useRef<{ top: number; height: number } | null>(null);
  const lastSeen = useRef<{ peer: string; last: string | null }>({ peer: "", last: null });
  const [hint, setHint] = useState<{ id: string; count: number } | null>(null);
  const entries = useMemo(() => groupEntries(messages, props.batchFiles), [messages, props.batchFiles]);
  const missing = useMissingFiles(entries);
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

  // A fresh conversation starts at its newest message.
  useEffect(() => {
    stick.current = true;
    anchor.current = null;
    setHint(null);
    toBottom();
    const raf = requestAnimationFrame(toBottom);
    const timer = setTimeout(() => stick.current && toBottom(), 100);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(timer);
    };
  }, [peer.id, toBottom]);

  // Whatever changes size while stuck to the bottom keeps the bottom in view.
  useEffect(() => {
    const el = stream.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => stick.current && toBottom());
    ro.observe(el);
    for (const child of Array.from(el.children)) ro.observe(child);
    return () => ro.disconnect();
  }, [messages, toBottom]);

  useLayoutEffect(() => {
    const el = stream.current;
    if (!el) return;
    if (anchor.current) {
      // An older page went in on top: keep what was in view where it was.
      const a = anchor.current;
      if (!loadingMore) {
        el.scrollTop = a.top + (el.scrollHeight - a.height);
        anchor.current = null;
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

  const status = peer.shadow
    ? t("sidebar.shadowHint")
    : peer.online
      ? t("chat.onlineIp", { address: `${peer.ip}:${peer.port}` })
      : t("chat.offlineAutoSend");

  return (
    <ChatEnvContext.Provider value={env}>
      <section className={`chat-panel${peer.online || peer.shadow ? "" : " offline"}`} data-testid="chat-panel" data-peer-id={peer.id}>
        <header className="chat-header">
          <Tooltip content={t("chat.back")}>
            <Button variant="ghost" size="icon" aria-label={t("chat.backToDevices")} onClick={props.onBack}>
              <ChevronLeft size={18} />
            </Button>
          </Tooltip>
          <Avatar name={peer.name} seed={peer.id} size={42} online={peer.online} platform={peer.shadow ? "" : (peer.platform ?? "")} />
          <div className="chat-title">
            <div className="chat-name" data-testid="chat-name">
              {peer.name}
            </div>
            <div className="chat-status">{status}</div>
          </div>
        </header>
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
              <Button variant="ghost" size="sm" className="load-earlier" disabled={loadingMore} onClick={loadEarlier}>
                {loadingMore ? t("chat.loading") : t("chat.loadEarlier")}
              </Button>
            )}
            {messages.length === 0 && !loadingMore ? (
              <div className="chat-empty" data-testid="chat-empty" />
            ) : (
              entries.map((e) => (isBatchEntry(e) ? <BatchCard key={e.id} entry={e} /> : <MessageRow key={e.id} m={e} />))
            )}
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
        </div>
        <Composer peer={peer} {...props.composer} />
      </section>
    </ChatEnvContext.Provider>
  );
}
