// A received or sent ".txt" file: its first lines, name, size and actions;
// the card opens the file.

import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { useChatActions } from "../chatContext";
import { usePageCaches, useCached } from "./caches";
import { FileIcon } from "../tiles";
import { noteCardActions } from "../transfer/rules";
import { FileActionButtons } from "../transfer/TransferCard";
import { activate, ExtLabel, MetaLine, useFileState } from "./fileParts";

export function Placeholder() {
  return (
    <div className="card-placeholder" data-testid="card-placeholder" aria-hidden>
      <span />
      <span />
      <span />
    </div>
  );
}

export function TextFileCard({ m }: { m: ChatMessage }) {
  const t = useT();
  const a = useChatActions();
  const s = useFileState(m);
  const path = m.filePath ?? "";
  const lines = useCached(usePageCaches().textPreviews, path || null);
  return (
    <div className="text-file-card" data-testid="text-file-card" {...activate(() => a.openFile(path))}>
      <div className="text-file-lines" data-testid="text-file-lines">
        {lines.state === "done" ? (
          (lines.value ?? []).map((l, i) => (
            <div key={i} className="text-file-line">
              {l}
            </div>
          ))
        ) : (
          <Placeholder />
        )}
      </div>
      <div className="file-card-foot">
        <FileIcon name={m.fileName} size={22} />
        <div className="file-card-names">
          <span className="file-card-name" title={m.fileName ?? ""}>
            {m.fileName || t("file.untitled")}
          </span>
          <MetaLine m={m} missing={s.missing} />
        </div>
        <div className="file-card-actions"><FileActionButtons list={noteCardActions(m, s.state)} m={m} /></div>
        <ExtLabel name={m.fileName} />
      </div>
    </div>
  );
}
