// Asks before files go to a device that is not trusted.

import { FileText } from "lucide-react";
import { useState } from "react";
import { useT } from "../../lib/i18nReact";
import { ConfirmDialog } from "../../theme/kit";
import type { SendConfirmRequest } from "./sending";
import "./sending.css";

const SHOWN = 5;
const lastPart = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

export function SendConfirmDialog({
  request,
  onResolve,
}: {
  request: SendConfirmRequest | null;
  onResolve: (send: boolean, trust: boolean) => void;
}) {
  const t = useT();
  const [trust, setTrust] = useState(false);
  // Every new question starts unticked.
  const [askedFor, setAskedFor] = useState(request);
  if (askedFor !== request) {
    setAskedFor(request);
    setTrust(false);
  }
  const paths = request?.paths ?? [];
  return (
    <ConfirmDialog
      open={!!request}
      onOpenChange={(open) => !open && onResolve(false, false)}
      title={t("sendConfirm.title")}
      cancelLabel={t("common.cancel")}
      confirmLabel={t("common.send")}
      onConfirm={() => onResolve(true, trust)}
      testId="send-confirm"
    >
      <ul className="send-confirm-files">
        {paths.slice(0, SHOWN).map((p, i) => (
          <li key={`${i}:${p}`} title={lastPart(p)}>
            <FileText size={14} />
            <span>{lastPart(p)}</span>
          </li>
        ))}
      </ul>
      {paths.length > SHOWN && <div className="send-confirm-more">{t("sendConfirm.more", { count: paths.length })}</div>}
      <label className="tick">
        <input type="checkbox" checked={trust} onChange={(e) => setTrust(e.target.checked)} data-testid="send-confirm-trust" />
        <span>{t("sendConfirm.trust")}</span>
      </label>
    </ConfirmDialog>
  );
}
