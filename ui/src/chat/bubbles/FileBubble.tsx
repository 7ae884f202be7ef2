// A file message inside its row: the presentation chosen by kind and state.

import type { ChatMessage } from "../../bridge/types";
import { useChatEnv } from "../chatContext";
import { TransferCard } from "../transfer/TransferCard";

export function FileBubble({ m }: { m: ChatMessage }) {
  const { missing } = useChatEnv();
  return <TransferCard m={m} missing={!!m.filePath && missing.has(m.filePath)} />;
}
