// The pairing dialog of the asking device and the request dialog of the
// asked one.

import { Dialog as RDialog } from "radix-ui";
import { Check, ShieldCheck, ShieldAlert, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { TrustRequestEvent } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { Button, Input } from "../theme/kit";
import { pairingCodeInput, type TrustPairing } from "./trust";

function Steps() {
  const t = useT();
  return (
    <ol className="trust-steps">
      <li className="done">{t("trust.step.start")}</li>
      <li className="current">{t("trust.step.verify")}</li>
      <li>{t("trust.step.done")}</li>
    </ol>
  );
}

function TrustShell({
  open,
  onClose,
  children,
  testId,
}: {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  testId: string;
}) {
  return (
    <RDialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay" />
        <RDialog.Content className="dialog-content trust-dialog" data-testid={testId} aria-describedby={undefined}>
          {children}
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}

export function PairingDialog({
  pairing,
  onCancel,
  onClose,
}: {
  pairing: TrustPairing | null;
  onCancel: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const waiting = pairing?.status === "waiting";
  return (
    <TrustShell open={!!pairing} onClose={waiting ? onCancel : onClose} testId="pairing-dialog">
      {pairing && waiting && (
        <>
          <RDialog.Title className="dialog-title trust-title">
            <ShieldCheck /> {t("trust.pairingTitle")}
          </RDialog.Title>
          <Steps />
          <div className="pairing-code mono" data-testid="pairing-code">
            {pairing.code}
          </div>
          <div className="progress-strip" />
          <p className="dialog-description trust-center">{t("trust.waiting")}</p>
          <Button variant="outline" onClick={onCancel} data-testid="pairing-cancel">
            {t("common.cancel")}
          </Button>
        </>
      )}
      {pairing && !waiting && (
        <>
          <div className={`result-mark ${pairing.status}`}>{pairing.status === "success" ? <Check /> : <X />}</div>
          <RDialog.Title className="dialog-title trust-center" data-testid="pairing-result">
            {t(pairing.status === "success" ? "trust.success" : "trust.failed")}
          </RDialog.Title>
          <p className="dialog-description trust-center">
            {pairing.status === "success" ? t("trust.verified", { name: pairing.peerName }) : t("trust.failedSub")}
          </p>
          <p className="trust-note trust-center" data-testid="pairing-note">
            {pairing.status === "success" ? t("trust.successNote") : pairing.message || t("trust.failedNote")}
          </p>
          <Button onClick={onClose} data-testid="pairing-close">
            {t(pairing.status === "success" ? "common.done" : "common.close")}
          </Button>
        </>
      )}
    </TrustShell>
  );
}

export function RequestDialog({
  request,
  onRespond,
}: {
  request: TrustRequestEvent | null;
  // Nothing on success, else the error text.
  onRespond: (requestId: string, code: string, accept: boolean) => Promise<string | null>;
}) {
  const t = useT();
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const requestId = request?.requestId ?? null;

  // Another request starts with an empty code.
  const [shownRequest, setShownRequest] = useState(requestId);
  if (shownRequest !== requestId) {
    setShownRequest(requestId);
    setCode("");
    setError(null);
    setBusy(false);
  }
  useEffect(() => {
    busyRef.current = false;
  }, [requestId]);

  const submit = async (accept: boolean) => {
    if (!request || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const err = await onRespond(request.requestId, code, accept);
    if (err !== null) {
      busyRef.current = false;
      setBusy(false);
      setError(err);
    }
  };

  return (
    <TrustShell open={!!request} onClose={() => void submit(false)} testId="trust-request-dialog">
      {request && (
        <>
          <RDialog.Title className="dialog-title trust-title">
            <ShieldAlert /> {t("trust.requestTitle")}
          </RDialog.Title>
          <p className="dialog-description">{t("trust.requestDesc", { name: request.fromName || t("app.peerDevice") })}</p>
          <Steps />
          <p className="trust-warning">{t("trust.warning")}</p>
          <Input
            autoFocus
            inputMode="numeric"
            value={code}
            placeholder={t("trust.codePlaceholder")}
            onChange={(e) => {
              setCode(pairingCodeInput(e.target.value));
              setError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && code.length === 4) {
                e.preventDefault();
                void submit(true);
              }
            }}
            data-testid="trust-code-input"
          />
          {error && (
            <p className="trust-error" role="alert" data-testid="trust-error">
              {error}
            </p>
          )}
          <div className="dialog-buttons">
            <Button variant="outline" disabled={busy} onClick={() => void submit(false)} data-testid="trust-decline">
              {t("common.reject")}
            </Button>
            <Button disabled={busy || code.length !== 4} onClick={() => void submit(true)} data-testid="trust-confirm">
              {t("common.confirm")}
            </Button>
          </div>
        </>
      )}
    </TrustShell>
  );
}
