// Audio, and pictures that failed to load: the preview tile with its size,
// transfer state and actions.

import type { ChatMessage } from "../../bridge/types";
import { fileKind } from "../../lib/fileKinds";
import { formatSize } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { PreviewTile } from "../tiles";
import { previewCardActions } from "../transfer/rules";
import { FileActionButtons } from "../transfer/TransferCard";
import { dragOut, ExtLabel, ProgressBar, useFileState } from "./fileParts";

export function MediaCard({ m }: { m: ChatMessage }) {
  const t = useT();
  const a = useChatActions();
  const s = useFileState(m);
  const path = m.filePath ?? "";
  const image = fileKind(m.fileName) === "image";
  return (
    <div className={`media-card${image ? " image" : ""}`} data-testid="media-card" {...dragOut(path, s.available, a.startNativeDrag)}>
      <div className="media-stage">
        <PreviewTile
          path={path}
          name={m.fileName}
          variant="full"
          label={image ? t("chat.openImageWithViewer") : t("chat.openFile")}
          onAction={() => (image ? a.openImage(path) : a.openFile(path))}
        />
        <span className="image-badge">{formatSize(m.fileSize ?? 0, t)}</span>
        {s.transferring && s.percent < 100 && <ProgressBar percent={s.percent} />}
      </div>
      <div className="file-bar">
        <ExtLabel name={m.fileName} />
        <span className="file-bar-name" title={m.fileName ?? ""}>
          {m.fileName || t("file.untitled")}
        </span>
        <FileActionButtons list={previewCardActions(m, s.state, { image })} m={m} />
      </div>
    </div>
  );
}
