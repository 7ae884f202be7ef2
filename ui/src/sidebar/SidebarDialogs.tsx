// The sidebar's alias and delete dialogs.

import { useEffect, useState } from "react";
import { useT } from "../lib/i18nReact";
import { Button, ConfirmDialog, Dialog, Input } from "../theme/kit";

export const ALIAS_MAX = 32;

export interface AliasTarget {
  id: string;
  name: string;
}

export function AliasDialog({
  target,
  current,
  onClose,
  onSave,
}: {
  target: AliasTarget | null;
  current: string;
  onClose: () => void;
  onSave: (id: string, text: string) => void;
}) {
  const t = useT();
  const [text, setText] = useState(current);
  // Another target, or another name for it, starts from its current name.
  const [editing, setEditing] = useState({ target, current });
  if (editing.target !== target || editing.current !== current) {
    setEditing({ target, current });
    setText(current);
  }
  const save = () => {
    if (!target) return;
    onSave(target.id, text);
    onClose();
  };
  return (
    <Dialog open={!!target} onOpenChange={(o) => !o && onClose()} title={t("sidebar.aliasTitle")} testId="alias-dialog">
      <form
        className="dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <Input
          autoFocus
          value={text}
          maxLength={ALIAS_MAX}
          placeholder={target?.name ?? ""}
          onChange={(e) => setText(e.target.value.slice(0, ALIAS_MAX))}
          data-testid="alias-input"
        />
        <div className="dialog-buttons">
          <Button variant="outline" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" data-testid="alias-save">
            {t("common.save")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

export interface DeleteTarget {
  id: string;
  name: string;
  level: number;
  shadow: boolean;
}

export function DeleteDialog({
  target,
  folderInfo,
  onClose,
  onDelete,
}: {
  target: DeleteTarget | null;
  folderInfo: (id: string) => Promise<string | null>;
  onClose: () => void;
  onDelete: (target: DeleteTarget, deleteFolder: boolean) => void;
}) {
  const t = useT();
  const [folder, setFolder] = useState<string | null>(null);
  const [deleteFolder, setDeleteFolder] = useState(false);
  const [dropTrust, setDropTrust] = useState(false);

  // Another target starts with nothing ticked and its folder unknown.
  const [shownTarget, setShownTarget] = useState(target);
  if (shownTarget !== target) {
    setShownTarget(target);
    setFolder(null);
    setDeleteFolder(false);
    setDropTrust(false);
  }
  useEffect(() => {
    if (!target) return;
    let alive = true;
    folderInfo(target.id).then(
      (path) => alive && setFolder(typeof path === "string" && path ? path : null),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [target, folderInfo]);

  const needsTrustTick = !!target && target.level >= 2;
  return (
    <ConfirmDialog
      open={!!target}
      onOpenChange={(o) => !o && onClose()}
      title={t(target?.shadow ? "sidebar.deleteShadowTitle" : "sidebar.deleteDeviceTitle")}
      description={t(target?.shadow ? "sidebar.deleteShadowDesc" : "sidebar.deleteDeviceDesc", { name: target?.name ?? "" })}
      cancelLabel={t("common.cancel")}
      confirmLabel={t("common.delete")}
      destructive
      confirmDisabled={needsTrustTick && !dropTrust}
      testId="delete-dialog"
      onConfirm={() => {
        if (!target) return;
        onClose();
        onDelete(target, folder !== null && deleteFolder);
      }}
    >
      {folder !== null && (
        <label className="tick">
          <input type="checkbox" checked={deleteFolder} onChange={(e) => setDeleteFolder(e.target.checked)} />
          <span>{t("sidebar.deleteFolderOption")}</span>
          <span className="path-chip mono">{folder}</span>
        </label>
      )}
      {needsTrustTick && (
        <label className="tick">
          <input type="checkbox" checked={dropTrust} onChange={(e) => setDropTrust(e.target.checked)} />
          <span>{t("sidebar.deleteTrustOption", { name: target?.name ?? "" })}</span>
        </label>
      )}
    </ConfirmDialog>
  );
}
