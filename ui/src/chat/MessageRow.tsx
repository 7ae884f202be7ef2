// One message of the stream: sender, time, the bubble and its context menu.

import { ContextMenu } from "radix-ui";
import { Clock, Star } from "lucide-react";
import type { ChatMessage } from "../bridge/types";
import { formatMessageTime } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Avatar } from "../sidebar/Avatar";
import { ContextMenuItems, type MenuEntry } from "../theme/kit";
import { FileBubble } from "./bubbles/FileBubble";
import { TextBubble } from "./bubbles/TextBubble";
import { useChatActions, useChatEnv } from "./chatContext";
import { isRich, plainText } from "./richText";

export function copyValue(m: ChatMessage, imagePlaceholder: string): string {
  if (m.kind === "file") return [m.fileName ?? "", m.filePath ?? ""].join("\n").trim();
  if (m.rich || isRich(m.text)) return plainText(m.text ?? "", imagePlaceholder);
  return m.text ?? "";
}

export function MessageRow({ m }: { m: ChatMessage }) {
  const t = useT();
  const actions = useChatActions();
  const { selfName } = useChatEnv();
  const out = m.direction === "out";
  const name = out ? selfName : m.peerName;
  const time = formatMessageTime(m.senderTs || m.ts);
  const value = copyValue(m, t("status.imagePlaceholder"));
  const menu: MenuEntry[] = [
    { kind: "item", label: t("chat.copyText"), disabled: !value, onSelect: () => actions.copyText(value), testId: "menu-copy" },
  ];
  if (!m.favorited) {
    menu.push({ kind: "separator" });
    if (out) menu.push({ kind: "item", label: t("chat.recall"), onSelect: () => actions.deleteMessage(m.id, true), testId: "menu-recall" });
    menu.push({
      kind: "item",
      label: t("common.delete"),
      destructive: true,
      onSelect: () => actions.deleteMessage(m.id, false),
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
            <div className="bubble" onDoubleClick={() => value && actions.copyText(value)}>
              {m.kind === "file" ? <FileBubble m={m} /> : <TextBubble m={m} />}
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
