// The open conversation: header, message stream and composer.

import { ContextMenu } from "radix-ui";
import { ChevronLeft, Clock, Send, Star } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { ChatMessage } from "../bridge/types";
import { formatMessageTime, formatSize } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Avatar } from "../sidebar/Avatar";
import { Button, ContextMenuItems, Tooltip, type MenuEntry } from "../theme/kit";
import { linkify } from "./links";
import { isRich, looksLikeMarkdown, plainText, renderMarkdown, sanitize } from "./richText";
import "./chat.css";

export interface ActivePeer {
  id: string;
  name: string;
  ip: string;
  port: number;
  online: boolean;
  platform?: string;
  shadow?: boolean;
}

export interface ChatPanelProps {
  peer: ActivePeer;
  selfName: string;
  messages: ChatMessage[];
  hasMore: boolean;
  loadingMore: boolean;
  onBack: () => void;
  onLoadMore: () => void;
  onSendText: (text: string) => void;
  onDelete: (id: string, recall: boolean) => void;
  onCopy: (text: string) => void;
  onOpenUrl: (url: string) => void;
}

const STICK_PX = 80;
const TOP_LOAD_PX = 60;

function copyValue(m: ChatMessage, imagePlaceholder: string): string {
  if (m.kind === "file") return [m.fileName ?? "", m.filePath ?? ""].join("\n").trim();
  if (m.rich || isRich(m.text)) return plainText(m.text ?? "", imagePlaceholder);
  return m.text ?? "";
}

// Sanitised markup of a peer's text; its links open outside the page.
function MarkupBubble({ html, className, onOpenUrl }: { html: string; className: string; onOpenUrl: (url: string) => void }) {
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const a = (e.target as Element).closest?.("a");
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute("href");
    if (href) onOpenUrl(href);
  };
  return <div className={className} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}

function TextBubble({ m, onOpenUrl }: { m: ChatMessage; onOpenUrl: (url: string) => void }) {
  const text = m.text ?? "";
  const form = m.rich ? "rich" : looksLikeMarkdown(text) ? "markdown" : "plain";
  const html = useMemo(() => (form === "rich" ? sanitize(text) : form === "markdown" ? renderMarkdown(text) : ""), [form, text]);
  if (form === "plain") return <PlainBubble text={text} onOpenUrl={onOpenUrl} />;
  return <MarkupBubble html={html} className={`bubble-markup ${form}`} onOpenUrl={onOpenUrl} />;
}

function PlainBubble({ text, onOpenUrl }: { text: string; onOpenUrl: (url: string) => void }) {
  const t = useT();
  return (
    <div className="bubble-text">
      {linkify(text).map((s, i) =>
        s.url ? (
          <a
            key={i}
            href={s.url}
            title={t("chat.openInBrowser")}
            onClick={(e) => {
              e.preventDefault();
              onOpenUrl(s.url);
            }}
          >
            {s.text}
          </a>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </div>
  );
}

function MessageRow({ m, selfName, props }: { m: ChatMessage; selfName: string; props: ChatPanelProps }) {
  const t = useT();
  const out = m.direction === "out";
  const name = out ? selfName : m.peerName;
  const time = formatMessageTime(m.senderTs || m.ts);
  const value = copyValue(m, t("status.imagePlaceholder"));
  const menu: MenuEntry[] = [
    { kind: "item", label: t("chat.copyText"), disabled: !value, onSelect: () => props.onCopy(value), testId: "menu-copy" },
  ];
  if (!m.favorited) {
    menu.push({ kind: "separator" });
    if (out) menu.push({ kind: "item", label: t("chat.recall"), onSelect: () => props.onDelete(m.id, true), testId: "menu-recall" });
    menu.push({
      kind: "item",
      label: t("common.delete"),
      destructive: true,
      onSelect: () => props.onDelete(m.id, false),
      testId: "menu-delete",
    });
  }
  const star = m.favorited ? <Star className="row-star" size={12} /> : null;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div className={`msg-row ${out ? "out" : "in"}`} data-message-ids={m.id} data-testid="message-row" data-direction={m.direction}>
          <Avatar name={name} seed={name} size={32} online platform="" />
          <div className="msg-body">
            <div className="msg-meta">
              {out ? (
                <>
                  <span className="msg-time">{time}</span>
                  {star && <> · {star}</>} · <span className="msg-name">{name}</span>
                </>
              ) : (
                <>
                  <span className="msg-name">{name}</span>
                  {star && <> · {star}</>} · <span className="msg-time">{time}</span>
                </>
              )}
              {out && m.status === "pending" && (
                <span className="msg-pending" title={t("chat.peerNotOnline")}>
                  <Clock size={11} />
                </span>
              )}
            </div>
            <div className="bubble" onDoubleClick={() => value && props.onCopy(value)}>
              {m.kind === "file" ? (
                <div className="bubble-file">
                  <span className="file-name">{m.fileName || t("file.untitled")}</span>
                  <span className="file-meta">{formatSize(m.fileSize ?? 0, t)}</span>
                </div>
              ) : (
                <TextBubble m={m} onOpenUrl={props.onOpenUrl} />
              )}
            </div>
          </div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">
          <ContextMenuItems entries={menu} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function Composer({ peer, onSend }: { peer: ActivePeer; onSend: (text: string) => void }) {
  const t = useT();
  const [text, setText] = useState("");
  useEffect(() => setText(""), [peer.id]);
  const canSend = text.trim() !== "";
  const send = () => {
    const v = text.trim();
    if (!v) return;
    setText("");
    onSend(v);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    }
  };
  return (
    <div className="composer">
      <div className="composer-input">
        <textarea
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKey}
          placeholder={peer.online ? t("chat.composerPlaceholder", { name: peer.name }) : t("chat.composerOffline")}
          aria-label={peer.online ? t("chat.sendTo", { name: peer.name }) : t("chat.sendToOffline", { name: peer.name })}
          data-testid="composer-input"
        />
        <Button
          className="composer-send"
          size="icon"
          disabled={!canSend}
          aria-label={canSend ? t("common.send") : t("chat.cannotSend")}
          onClick={send}
          data-testid="composer-send"
        >
          <Send size={16} />
        </Button>
      </div>
    </div>
  );
}

export function ChatPanel(props: ChatPanelProps) {
  const t = useT();
  const { peer, messages, hasMore, loadingMore, onLoadMore } = props;
  const stream = useRef<HTMLDivElement | null>(null);
  const stick = useRef(true);
  const anchor = useRef<{ top: number; height: number } | null>(null);
  const lastSeen = useRef<{ peer: string; last: string | null }>({ peer: "", last: null });
  const [hint, setHint] = useState<{ id: string; count: number } | null>(null);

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
            messages.map((m) => <MessageRow key={m.id} m={m} selfName={props.selfName} props={props} />)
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
      <Composer peer={peer} onSend={props.onSendText} />
    </section>
  );
}
