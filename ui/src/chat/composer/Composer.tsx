// The footer of the chat panel: the text input and the send button.

import { Send } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { useT } from "../../lib/i18nReact";
import { Button } from "../../theme/kit";
import type { ActivePeer } from "../chatContext";

export interface ComposerProps {
  peer: ActivePeer;
  onSendText: (text: string, rich: boolean) => void;
  onSendFiles: (peerId: string, paths: string[]) => void;
}

export function Composer({ peer, onSendText }: ComposerProps) {
  const t = useT();
  const [text, setText] = useState("");
  useEffect(() => setText(""), [peer.id]);
  const canSend = text.trim() !== "";
  const send = () => {
    const v = text.trim();
    if (!v) return;
    setText("");
    onSendText(v, false);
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
