// The owner's dialog for an incoming access request: a tree of this
// computer's folders to choose the shared roots from, and a refusal by
// itself when the request is left unanswered.

import { ChevronDown, ChevronRight, Folder, HardDrive, Shield } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useT } from "../lib/i18nReact";
import { errorText } from "../lib/format";
import { Button, Dialog } from "../theme/kit";
import { ACCESS_REQUEST_MS } from "./access";
import { tickOf, toggleChosen } from "./rules";
import { readEntries, type AccessRequestEvent, type RemoteEntry } from "./types";

export interface AccessDialogProps {
  request: AccessRequestEvent | null;
  listLocalFolders: (path: string | null) => Promise<unknown>;
  // None on success, else the error text.
  onRespond: (requestId: string, approved: boolean, roots: string[]) => Promise<string | null>;
}

interface Tree {
  top: RemoteEntry[];
  topLoading: boolean;
  children: Record<string, RemoteEntry[]>;
  expanded: Set<string>;
  loading: Set<string>;
  chosen: string[];
}

const FRESH: Tree = { top: [], topLoading: true, children: {}, expanded: new Set(), loading: new Set(), chosen: [] };

type BodyProps = AccessDialogProps & { request: AccessRequestEvent; declineRef: { current: (() => void) | null } };

function DialogBody({ request, listLocalFolders, onRespond, declineRef }: BodyProps) {
  const t = useT();
  const [tree, setTree] = useState<Tree>(FRESH);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");
  const submittingRef = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    listLocalFolders(null).then(
      (v) => live.current && setTree((s) => ({ ...s, top: readEntries(v), topLoading: false })),
      (err) => {
        if (!live.current) return;
        setTree((s) => ({ ...s, topLoading: false }));
        setError(errorText(err));
      },
    );
  }, [listLocalFolders]);

  const submit = useCallback(
    async (approved: boolean, chosen: string[]) => {
      if (submittingRef.current) return;
      submittingRef.current = true;
      setSubmitting(true);
      setError("");
      const failed = await onRespond(request.requestId, approved, approved ? chosen : []);
      if (failed === null || !live.current) return;
      submittingRef.current = false;
      setSubmitting(false);
      setError(failed);
    },
    [onRespond, request.requestId],
  );

  // Left unanswered, the request is declined by itself.
  const submitRef = useRef(submit);
  useEffect(() => {
    submitRef.current = submit;
    // Escape or a click outside closes the dialog, which declines.
    declineRef.current = () => void submitRef.current(false, []);
  }, [submit, declineRef]);
  useEffect(() => {
    const timer = setTimeout(() => void submitRef.current(false, []), ACCESS_REQUEST_MS);
    return () => clearTimeout(timer);
  }, []);

  const toggleOpen = (e: RemoteEntry) => {
    if (!e.isDir) return;
    const open = tree.expanded.has(e.path);
    const expanded = new Set(tree.expanded);
    if (open) expanded.delete(e.path);
    else expanded.add(e.path);
    const first = !open && !tree.children[e.path] && !tree.loading.has(e.path);
    setTree((s) => ({ ...s, expanded, loading: first ? new Set(s.loading).add(e.path) : s.loading }));
    if (!first) return;
    const done = (kids: RemoteEntry[] | null) =>
      live.current &&
      setTree((s) => {
        const loading = new Set(s.loading);
        loading.delete(e.path);
        return { ...s, loading, children: kids ? { ...s.children, [e.path]: kids } : s.children };
      });
    listLocalFolders(e.path).then(
      (v) => done(readEntries(v)),
      (err) => {
        done(null);
        if (live.current) setError(errorText(err));
      },
    );
  };

  const choose = (path: string) => !submitting && setTree((s) => ({ ...s, chosen: toggleChosen(s.chosen, path) }));

  const row = (e: RemoteEntry, depth: number) => {
    const open = tree.expanded.has(e.path);
    const tick = tickOf(e.path, tree.chosen);
    const kids = tree.children[e.path];
    return (
      <li key={e.path}>
        <div className="grant-row" style={{ paddingLeft: 8 + 18 * depth }} onClick={() => choose(e.path)} data-testid="grant-row" data-path={e.path} data-tick={tick}>
          <button
            className="tree-arrow"
            aria-label={t(open ? "remoteAccess.collapse" : "remoteAccess.expand")}
            onClick={(ev) => {
              ev.stopPropagation();
              toggleOpen(e);
            }}
            data-testid="grant-expand"
          >
            {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
          <input
            type="checkbox"
            checked={tick === "ticked"}
            ref={(el) => {
              if (el) el.indeterminate = tick === "half";
            }}
            disabled={submitting || (tick === "ticked" && !tree.chosen.includes(e.path))}
            onClick={(ev) => ev.stopPropagation()}
            onChange={() => choose(e.path)}
            aria-label={e.name}
          />
          {depth === 0 ? <HardDrive size={15} /> : <Folder size={15} />}
          <span className="grant-name" title={e.path}>
            {e.name}
          </span>
        </div>
        {open && (
          <ul>
            {tree.loading.has(e.path) && <li className="tree-hint" style={{ paddingLeft: 8 + 18 * (depth + 1) }}>{t("remoteAccess.loading")}</li>}
            {kids && kids.length === 0 && <li className="tree-hint" style={{ paddingLeft: 8 + 18 * (depth + 1) }}>{t("remoteAccess.noChildren")}</li>}
            {kids?.map((k) => row(k, depth + 1))}
          </ul>
        )}
      </li>
    );
  };

  const count = tree.chosen.length;
  return (
    <>
      <div className="grant-warning">{t("remoteAccess.warning")}</div>
      <div className="grant-tree" role="tree" aria-label={t("remoteAccess.foldersAria")} data-testid="grant-tree">
        {tree.topLoading ? (
          <div className="tree-hint">{t("remoteAccess.loadingDisks")}</div>
        ) : tree.top.length === 0 ? (
          <div className="tree-hint">{t("remoteAccess.noFolders")}</div>
        ) : (
          <ul>{tree.top.map((e) => row(e, 0))}</ul>
        )}
      </div>
      {error && (
        <div className="grant-error" role="alert" data-testid="grant-error">
          {error}
        </div>
      )}
      <div className="confirm-footer">
        <Button variant="outline" disabled={submitting} onClick={() => void submit(false, [])} data-testid="grant-decline">
          {t("common.reject")}
        </Button>
        <Button disabled={submitting || count === 0} onClick={() => void submit(true, tree.chosen)} data-testid="grant-confirm">
          {submitting ? t("remoteAccess.processing") : count > 0 ? t("remoteAccess.confirmCount", { count }) : t("remoteAccess.confirm")}
        </Button>
      </div>
    </>
  );
}

export function AccessDialog(p: AccessDialogProps) {
  const t = useT();
  const req = p.request;
  const declineRef = useRef<(() => void) | null>(null);
  const name = req?.fromName || t("app.peerDevice");
  return (
    <Dialog
      open={!!req}
      onOpenChange={(open) => !open && declineRef.current?.()}
      title={
        <span className="grant-title">
          <Shield size={18} />
          {t(req?.reselect ? "remoteAccess.reselectTitle" : "remoteAccess.title")}
        </span>
      }
      description={t(req?.reselect ? "remoteAccess.reselectDesc" : "remoteAccess.desc", { name })}
      className="grant-dialog"
      closeButton={false}
      testId="access-dialog"
    >
      {req && <DialogBody key={req.requestId} {...p} request={req} declineRef={declineRef} />}
    </Dialog>
  );
}
