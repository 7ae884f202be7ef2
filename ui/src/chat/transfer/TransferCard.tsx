// The transfer card of a file message: name, size and the transfer's state.

import type { ChatMessage } from "../../bridge/types";
import { formatSize } from "../../lib/format";
import { useT } from "../../lib/i18nReact";

export interface TransferCardProps {
  m: ChatMessage;
  missing: boolean;
}

export function TransferCard({ m }: TransferCardProps) {
  const t = useT();
  return (
    <div className="bubble-file" data-testid="transfer-card" data-status={m.status}>
      <span className="file-name">{m.fileName || t("file.untitled")}</span>
      <span className="file-meta">{formatSize(m.fileSize ?? 0, t)}</span>
    </div>
  );
}
