// The dialogs of the file actions: the warning before a program is opened and
// the QR code of a file's share link. The main shell mounts both once.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { Commands } from "../../bridge/commands";
import type { ShellApi } from "../../bridge/shellApi";
import { t as pageT, useT } from "../../lib/i18nReact";
import { errorText } from "../../lib/format";
import { Button, ConfirmDialog, Dialog } from "../../theme/kit";
import { localFileUrl } from "../tiles/localFile";
import { createFileActions, type FileActions, type FileCommands, type QrRequest } from "./fileActions";
import { qrDataUrl } from "./qr";
import "./transfer.css";

// The file actions of the main window, made once.
export function useFileActions(o: {
  commands: Commands;
  shell: ShellApi;
  toast: (text: string) => void;
  conversation: { handleRemoved: (id: string) => void };
  onOpening?: () => void;
  selfDrag?: { current: boolean };
}): FileActions {
  const { commands, shell, toast, conversation, onOpening, selfDrag } = o;
  return useMemo(
    () =>
      createFileActions({
        commands,
        shell,
        toast,
        // The page's lookup reads the language at call time.
        t: pageT,
        conversation,
        errorText,
        fileUrl: localFileUrl,
        onOpening,
        selfDrag,
      }),
    [commands, shell, toast, conversation, onOpening, selfDrag],
  );
}

function useDialogs(actions: FileActions) {
  return useSyncExternalStore(actions.subscribe, actions.getDialogs);
}

export function ExecutableDialog({ actions }: { actions: FileActions }) {
  const t = useT();
  const { executable } = useDialogs(actions);
  return (
    <ConfirmDialog
      open={!!executable}
      onOpenChange={(open) => !open && void actions.resolveExecutableOpen(false)}
      title={t("security.executableTitle")}
      description={executable ? t("security.executableDesc", { name: executable.name }) : ""}
      cancelLabel={t("common.cancel")}
      confirmLabel={t("security.runAnyway")}
      destructive
      onConfirm={() => void actions.resolveExecutableOpen(true)}
      testId="executable-dialog"
    />
  );
}

type QrState = { phase: "working" } | { phase: "ready"; url: string; image: string } | { phase: "failed"; error: string };

function QrBody({ request, commands }: { request: QrRequest; commands: Pick<FileCommands, "fileExists" | "prepareFileShare"> }) {
  const t = useT();
  const [state, setState] = useState<QrState>({ phase: "working" });
  useEffect(() => {
    // An answer that arrives after the dialog closed or moved on is dropped.
    let live = true;
    void (async () => {
      try {
        // The page's lookup: a change of language does not ask again.
        if (!(await commands.fileExists(request.path))) throw new Error(pageT("file.fileExpired"));
        const url = await commands.prepareFileShare(request.path);
        if (typeof url !== "string" || !url) throw new Error(pageT("file.fileExpired"));
        if (live) setState({ phase: "ready", url, image: qrDataUrl(url) });
      } catch (err) {
        if (live) setState({ phase: "failed", error: errorText(err) });
      }
    })();
    return () => {
      live = false;
    };
  }, [request, commands]);

  return (
    <div className="qr-body" data-testid="qr-body" data-phase={state.phase}>
      <span className="qr-hint">{t("file.sameLanHint")}</span>
      {state.phase === "working" && <div className="qr-waiting">{t("file.generatingQr")}</div>}
      {state.phase === "ready" && (
        <>
          <img className="qr-image" src={state.image} alt={t("file.qrDownloadAlt")} width={260} height={260} data-testid="qr-image" />
          {request.name && <span className="qr-name">{request.name}</span>}
          <span className="qr-url" data-testid="qr-url">
            {state.url}
          </span>
        </>
      )}
      {state.phase === "failed" && (
        <div className="qr-error" data-testid="qr-error">
          {state.error}
        </div>
      )}
    </div>
  );
}

export function QrDialog({ actions, commands }: { actions: FileActions; commands: Pick<FileCommands, "fileExists" | "prepareFileShare"> }) {
  const t = useT();
  const { qr } = useDialogs(actions);
  return (
    <Dialog
      open={!!qr}
      onOpenChange={(open) => !open && actions.closeQr()}
      title={t("file.scanToDownload")}
      className="qr-dialog"
      testId="qr-dialog"
      closeButton={false}
    >
      {qr && <QrBody key={`${qr.path}\n${qr.name ?? ""}`} request={qr} commands={commands} />}
      <div className="qr-footer">
        <Button variant="outline" onClick={() => actions.closeQr()} data-testid="qr-close">
          {t("common.close")}
        </Button>
      </div>
    </Dialog>
  );
}

export function FileActionDialogs({ actions, commands }: { actions: FileActions; commands: Pick<FileCommands, "fileExists" | "prepareFileShare"> }) {
  return (
    <>
      <ExecutableDialog actions={actions} />
      <QrDialog actions={actions} commands={commands} />
    </>
  );
}
