// A picture message: the image itself with its natural size, opened with the
// viewer, and its bar of actions. An outgoing picture shows at once, also
// while it is still being sent, since it is read from the sender's disk.

import { useState } from "react";
import { ClipboardCopy, Download, QrCode, Undo2 } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { localFileUrl } from "../tiles";
import { activate, dragOut } from "./fileParts";
import { FavoriteAction, IconAction } from "./parts";

export function ImageView({ m, onFailed }: { m: ChatMessage; onFailed: () => void }) {
  const t = useT();
  const a = useChatActions();
  const path = m.filePath ?? "";
  const [natural, setNatural] = useState<{ path: string; w: number; h: number } | null>(null);
  const size = natural && natural.path === path ? natural : null;
  return (
    <div className="image-view" data-testid="image-view">
      <div
        className="image-frame"
        aria-label={t("chat.openImageWithViewer")}
        title={t("chat.openImageWithViewer")}
        {...activate(() => a.openImage(path))}
        {...dragOut(path, true, a.startNativeDrag)}
      >
        <img
          src={localFileUrl(path)}
          alt={m.fileName ?? ""}
          decoding="async"
          onLoad={(e) => setNatural({ path, w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
          onError={onFailed}
        />
        {size && (
          <span className="image-badge" data-testid="image-size">
            {size.w} × {size.h}
          </span>
        )}
      </div>
      <div className="file-bar">
        <IconAction label={t("chat.saveAs")} onClick={() => a.saveAs(path, m.fileName)} testId="image-save-as">
          <Download size={14} />
        </IconAction>
        <IconAction label={t("chat.copyImage")} onClick={() => a.copyImage(path)} testId="image-copy">
          <ClipboardCopy size={14} />
        </IconAction>
        <IconAction label={t("chat.qrCode")} onClick={() => a.showQr(path, m.fileName)} testId="image-qr">
          <QrCode size={14} />
        </IconAction>
        <FavoriteAction m={m} />
        {m.direction === "out" && !m.favorited && (
          <IconAction label={t("chat.recall")} onClick={() => a.deleteMessage(m.id, true)} testId="bubble-recall">
            <Undo2 size={14} />
          </IconAction>
        )}
      </div>
    </div>
  );
}
