// The message stream: older pages load at the top, the view sticks to the
// newest message while it is at the bottom, and new incoming messages out
// of view are announced by a button.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { Button } from "../../theme/kit";
import { BatchCard } from "../batch/BatchCard";
import { isBatchEntry } from "../batch/grouping";
import { MessageRow } from "../MessageRow";
import { EmptyPicture } from "./EmptyPicture";
import type { StreamItem } from "./panelRules";

const STICK_PX = 80;
const TOP_LOAD_PX = 60;

export interface MessageStreamProps {
  peerId: string;
  peerName: string;
  messages: ChatMessage[];
  items: StreamItem[];
  // No messages at all, or none matching the search.
  empty: "picture" | "noMatches" | null;
  hasMore: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
  dragging?: boolean;
  overComposer?: boolean;
  // The stream's height, which also bounds the rich-text cards.
  onAreaHeight: (px: number) => void;
}

export function MessageStream(props: MessageStreamProps) {
  const t = useT();
  const { peerId, messages, items, hasMore, loadingMore, onLoadMore, onAreaHeight } = props;
  const stream = useRef<HTMLDivElement | null>(null);
  const stick = useRef(true);
  const anchor = useRef<{ top: number; height: number } | null>(null);
  const lastSeen = useRef<{ peer: string; last: string | null }>({ peer: "", last: null });
  const [hint, setHint] = useState<{ id: string; count: number } | null>(null);
  // Another device starts without the last one's hint.
  const [hintPeer, setHintPeer] = useState(peerId);
  if (hintPeer !== peerId) {
    setHintPeer(peerId);
    setHint(null);
  }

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
    toBottom();
    const raf = requestAnimationFrame(toBottom);
    const timer = setTimeout(() => stick.current && toBottom(), 100);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(timer);
    };
  }, [peerId, toBottom]);

  // Whatever changes size while stuck to the bottom keeps the bottom in view.
  useEffect(() => {
    const el = stream.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      onAreaHeight(el.clientHeight);
      if (stick.current) toBottom();
    });
    ro.observe(el);
    for (const child of Array.from(el.children)) ro.observe(child);
    return () => ro.disconnect();
  }, [items, toBottom, onAreaHeight]);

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
      if (prev.peer === peerId && last && last.id !== prev.last) {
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
    lastSeen.current = { peer: peerId, last: messages.length ? messages[messages.length - 1].id : null };
  }, [messages, loadingMore, peerId, toBottom, rowVisible]);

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

  let body: ReactNode;
  if (props.empty === "picture") body = <EmptyPicture />;
  else if (props.empty === "noMatches")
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
    <div className="chat-stream-wrap">
      <div
        className="chat-stream"
        ref={stream}
        onScroll={onScroll}
        role="log"
        aria-live="polite"
        aria-label={t("chat.chatWith", { name: props.peerName })}
        data-testid="chat-stream"
      >
        {(hasMore || loadingMore) && (
          <Button variant="ghost" size="sm" className="load-earlier" disabled={loadingMore} onClick={loadEarlier} data-testid="load-earlier">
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
  );
}
