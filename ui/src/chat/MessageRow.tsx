// One message of the stream: sender, time, the bubble and its context menu.

import { ContextMenu } from "radix-ui";
import { CircleAlert, Clock, RotateCw, Star } from "lucide-react";
import { memo } from "react";
import type { ChatMessage } from "../bridge/types";
import { fileKind, sizeTier } from "../lib/fileKinds";
import { formatMessageTime } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Avatar } from "../sidebar/Avatar";
import { ContextMenuItems, type MenuEntry } from "../theme/kit";
import { FileBubble } from "./bubbles/FileBubble";
import { TextBubble } from "./bubbles/TextBubble";
import { isAvailable, useChatActions, useChatEnv, type ChatActions } from "./chatContext";
import { isRich, plainText, richFragment } from "./richText";

export function copyValue(m: ChatMessage, imagePlaceholder: string): string {
  if (m.kind === "file") return [m.fileName ?? "", m.filePath ?? ""].join("\n").trim();
  if (m.rich || isRich(m.text)) return plainText(m.text ?? "", imagePlaceholder);
  return m.text ?? "";
}

// Rich clipboard first, then plain text, then the old copy command; every
// failure falls through silently.
export async function writeClipboard(text: string, html?: string): Promise<void> {
  if (!text) return;
  const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (html && clip?.write && typeof ClipboardItem !== "undefined") {
    try {
      await clip.write([
        new ClipboardItem({
          "text/html": new Blob([html], { type: "text/html" }),
          "text/plain": new Blob([text], { type: "text/plain" }),
        }),
      ]);
      return;
    } catch {
      // Fall through to plain text.
    }
  }
  if (clip?.writeText) {
    try {
      await clip.writeText(text);
      return;
    } catch {
      // Fall through to the copy command.
    }
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  } catch {
    // Nothing left to try.
  }
}

const IN_TRANSFER = new Set(["sending", "receiving", "paused"]);

// A large file other than a picture, video or sound keeps its transfer card
// controls; while it moves it can only be cancelled.
export function isLargeInTransfer(m: ChatMessage): boolean {
  if (m.kind !== "file" || sizeTier(m.fileSize) !== "large") return false;
  const kind = fileKind(m.fileName);
  return kind !== "image" && kind !== "video" && kind !== "audio" && IN_TRANSFER.has(m.status);
}

export function rowMenu(
  m: ChatMessage,
  o: { t: (key: string) => string; actions: ChatActions; missing: ReadonlySet<string>; copy: () => void; value: string },
): MenuEntry[] {
  const { t, actions } = o;
  const menu: MenuEntry[] = [];
  const favorite: MenuEntry = {
    kind: "item",
    label: m.favorited ? t("chat.unfavorite") : t("chat.favorite"),
    onSelect: () => actions.toggleFavorite(m),
    testId: "menu-favorite",
  };
  const send: MenuEntry = {
    kind: "item",
    label: t("common.send"),
    onSelect: () => actions.sendToOtherDevices([m]),
    testId: "menu-send",
  };
  let large = false;
  if (m.kind === "file") {
    const usable = isAvailable(m, o.missing);
    const path = m.filePath ?? "";
    const image = fileKind(m.fileName) === "image";
    menu.push(
      {
        kind: "item",
        label: t("chat.openFile"),
        disabled: !usable,
        onSelect: () => (image ? actions.openImage(path) : actions.openFile(path)),
        testId: "menu-open",
      },
      { kind: "item", label: t("chat.showInFolder"), disabled: !usable, onSelect: () => actions.revealFile(path), testId: "menu-reveal" },
      { kind: "item", label: t("chat.download"), disabled: !usable, onSelect: () => actions.downloadFile(path), testId: "menu-download" },
      { kind: "item", label: t("chat.qrCode"), disabled: !usable, onSelect: () => actions.showQr(path, m.fileName), testId: "menu-qr" },
      { ...send, disabled: !usable },
      { ...favorite, disabled: !usable },
    );
    large = isLargeInTransfer(m);
    const incomingMoving = m.direction === "in" && (m.status === "receiving" || m.status === "sending");
    if (incomingMoving || large)
      menu.push({
        kind: "item",
        label: t("chat.cancelReceive"),
        destructive: true,
        onSelect: () => actions.cancelReceive(m.id, m.peerId),
        testId: "menu-cancel",
      });
  } else {
    menu.push(
      { kind: "item", label: t("chat.copyText"), disabled: !o.value, onSelect: o.copy, testId: "menu-copy" },
      { ...send, disabled: !(m.text ?? "") },
      favorite,
    );
  }
  // Favourites are kept: the core refuses to remove them.
  if (!m.favorited && !large) {
    menu.push({ kind: "separator" });
    if (m.direction === "out")
      menu.push({ kind: "item", label: t("chat.recall"), onSelect: () => actions.deleteMessage(m.id, true), testId: "menu-recall" });
    menu.push({
      kind: "item",
      label: t("common.delete"),
      destructive: true,
      onSelect: () => actions.deleteMessage(m.id, false),
      testId: "menu-delete",
    });
  }
  return menu;
}

function NameText({ name, favorite }: { name: string; favorite: boolean }) {
  if (!favorite || !name) return <span className="msg-name">{name}</span>;
  const [first, ...rest] = Array.from(name);
  return (
    <span className="msg-name">
      <span className="msg-name-fav">{first}</span>
      {rest.join("")}
    </span>
  );
}

export const MessageRow = memo(function MessageRow({ m }: { m: ChatMessage }) {
  const t = useT();
  const actions = useChatActions();
  const { selfName, missing } = useChatEnv();
  const out = m.direction === "out";
  const name = out ? selfName : m.peerName;
  const time = formatMessageTime(m.senderTs || m.ts);
  const rich = m.kind === "text" && (m.rich || isRich(m.text));
  // The plain text of a rich message is worked out only when it is needed.
  const value = () => copyValue(m, t("status.imagePlaceholder"));
  const copy = () => {
    const v = value();
    if (v) void writeClipboard(v, rich ? richFragment(m.text ?? "") : undefined);
  };
  const star = m.favorited ? <Star className="row-star" size={12} fill="currentColor" aria-label={t("chat.favorite")} /> : null;
  const nameEl = <NameText name={name} favorite={m.favorited} />;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div
          className={`msg-row ${out ? "out" : "in"}${m.favorited ? " favorite" : ""}`}
          data-message-ids={m.id}
          data-testid="message-row"
          data-direction={m.direction}
          data-kind={m.kind}
        >
          <Avatar name={name} size={32} platform="" />
          <div className="msg-body">
            <div className="msg-meta">
              {out ? (
                <>
                  <span className="msg-time">
                    {time}
                    <span className="msg-dot">·</span>
                  </span>
                  {star && (
                    <>
                      {star}
                      <span className="msg-dot">·</span>
                    </>
                  )}
                  {nameEl}
                </>
              ) : (
                <>
                  {nameEl}
                  {star && (
                    <>
                      <span className="msg-dot">·</span>
                      {star}
                    </>
                  )}
                  <span className="msg-time">
                    <span className="msg-dot">·</span>
                    {time}
                  </span>
                </>
              )}
              {out && m.kind === "text" && m.status === "pending" && (
                <span className="msg-pending" title={t("chat.peerNotOnline")} data-testid="msg-pending">
                  <Clock size={11} />
                </span>
              )}
              {out && m.kind === "text" && m.status === "failed" && (
                <span className="msg-failed" title={m.errorMessage || t("chat.sendFailed")} data-testid="msg-failed">
                  <CircleAlert size={11} />
                  {t("chat.sendFailed")}
                  <button type="button" className="msg-resend" onClick={() => actions.resendText(m)} data-testid="msg-resend">
                    <RotateCw size={11} />
                    {t("chat.resend")}
                  </button>
                </span>
              )}
            </div>
            <div className="bubble" onDoubleClick={m.kind === "text" && !rich ? copy : undefined}>
              {m.kind === "file" ? <FileBubble m={m} /> : <TextBubble m={m} />}
            </div>
          </div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" data-testid="message-menu">
          <RowMenuItems m={m} actions={actions} missing={missing} copy={copy} value={value} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
});

// Built only while the menu is open.
function RowMenuItems(p: { m: ChatMessage; actions: ChatActions; missing: ReadonlySet<string>; copy: () => void; value: () => string }) {
  const t = useT();
  return <ContextMenuItems entries={rowMenu(p.m, { t, actions: p.actions, missing: p.missing, copy: p.copy, value: p.value() })} />;
}
