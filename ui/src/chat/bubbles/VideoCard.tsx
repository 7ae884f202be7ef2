// A video message: the player (metadata only until played), its size and
// transfer state, and the actions of the file.

import { useState } from "react";
import { Play } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { formatSize } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { FileIcon, localFileUrl } from "../tiles";
import { previewCardActions } from "../transfer/rules";
import { FileActionButtons } from "../transfer/TransferCard";
import { dragOut, ExtLabel, ProgressBar, useFileState } from "./fileParts";

export function VideoCard({ m }: { m: ChatMessage }) {
  const t = useT();
  const a = useChatActions();
  const s = useFileState(m);
  const path = m.filePath ?? "";
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const broken = failed === path;
  return (
    <div className="video-card" data-testid="video-card" {...dragOut(path, s.available, a.startNativeDrag)}>
      <div className="video-stage">
        {broken ? (
          <div className="video-fallback">
            <FileIcon name={m.fileName} size={30} />
            <span>{t("chat.previewUnavailable")}</span>
          </div>
        ) : (
          <>
            <video
              src={`${localFileUrl(path)}#t=0.1`}
              controls
              preload="metadata"
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onEnded={() => setPlaying(false)}
              onError={() => setFailed(path)}
            />
            {!playing && (
              <button
                type="button"
                className="video-play"
                aria-label={t("chat.playVideo")}
                onClick={(e) => {
                  const v = e.currentTarget.parentElement?.querySelector("video");
                  void v?.play().catch(() => {});
                }}
              >
                <Play size={22} />
              </button>
            )}
          </>
        )}
        <span className="image-badge">{formatSize(m.fileSize ?? 0, t)}</span>
        {s.transferring && s.percent < 100 && <ProgressBar percent={s.percent} />}
      </div>
      <div className="file-bar">
        <ExtLabel name={m.fileName} />
        <span className="file-bar-name" title={m.fileName ?? ""}>
          {m.fileName || t("file.untitled")}
        </span>
        <FileActionButtons list={previewCardActions(m, s.state, { video: true })} m={m} />
      </div>
    </div>
  );
}
