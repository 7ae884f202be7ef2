// A file message inside its row: the presentation chosen by kind and state.

import { useState } from "react";
import type { ChatMessage } from "../../bridge/types";
import { useChatEnv } from "../chatContext";
import { TransferCard } from "../transfer/TransferCard";
import { ImageView } from "./ImageView";
import { MediaCard } from "./MediaCard";
import { RichNoteCard } from "./RichNoteCard";
import { filePresentation } from "./rules";
import { TextFileCard } from "./TextFileCard";
import { VideoCard } from "./VideoCard";
import "./bubbles.css";

export function FileBubble({ m }: { m: ChatMessage }) {
  const { missing } = useChatEnv();
  const gone = !!m.filePath && missing.has(m.filePath);
  // The failure belongs to one path: a new path is tried again.
  const [failedPath, setFailedPath] = useState<string | null>(null);
  const imageFailed = !!m.filePath && failedPath === m.filePath;
  switch (filePresentation(m, gone, imageFailed)) {
    case "image":
      return <ImageView m={m} onFailed={() => setFailedPath(m.filePath)} />;
    case "video":
      return <VideoCard m={m} />;
    case "media":
      return <MediaCard m={m} />;
    case "textFile":
      return <TextFileCard m={m} />;
    case "richNote":
      return <RichNoteCard m={m} />;
    default:
      return <TransferCard m={m} missing={gone} />;
  }
}
