// The question before a conversation is cleared, with the choice to delete
// its received files too.

import { useT } from "../../lib/i18nReact";
import { ConfirmDialog } from "../../theme/kit";

export function ClearHistoryDialog(p: {
  open: boolean;
  name: string;
  alsoFiles: boolean;
  onOpenChange: (open: boolean) => void;
  onAlsoFiles: (alsoFiles: boolean) => void;
  onConfirm: () => void;
}) {
  const t = useT();
  return (
    <ConfirmDialog
      open={p.open}
      onOpenChange={p.onOpenChange}
      title={t("chat.clearHistoryTitle")}
      description={t("chat.clearHistoryDesc", { name: p.name })}
      cancelLabel={t("common.cancel")}
      confirmLabel={t("chat.clear")}
      destructive
      testId="clear-dialog"
      onConfirm={p.onConfirm}
    >
      <label className="tick">
        <input type="checkbox" checked={p.alsoFiles} onChange={(e) => p.onAlsoFiles(e.target.checked)} data-testid="clear-files" />
        <span>{t("chat.clearFilesOption")}</span>
      </label>
    </ConfirmDialog>
  );
}
