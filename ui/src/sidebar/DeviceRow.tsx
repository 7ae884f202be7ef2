// One device row of the sidebar, with its menu (right click and the more
// button share the same items).

import { ContextMenu, DropdownMenu } from "radix-ui";
import { MoreHorizontal, Shield, ShieldCheck, User } from "lucide-react";
import { Reorder, useDragControls } from "motion/react";
import { useState, type DragEvent, type KeyboardEvent, type ReactNode } from "react";
import { deviceCode } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { ContextMenuItems, DropdownItems, Tooltip, type MenuEntry } from "../theme/kit";
import { Avatar } from "./Avatar";
import { droppedPaths, unreadText, type DeviceRowData } from "./groups";

export const INTERNAL_DRAG_TYPE = "application/x-corvane-files";

export interface RowReorder {
  onDragStart: () => void;
  onDragEnd: () => void;
}

interface BaseRowProps {
  id: string;
  // Names the row's menu button for assistive technology.
  name: string;
  active: boolean;
  unread: number;
  menu: MenuEntry[];
  onOpen: () => void;
  reorder: RowReorder;
  // Files dragged inside the window; rows take them only when given.
  onDropFiles?: (paths: string[]) => void;
  children: ReactNode;
  className: string;
  offline?: boolean;
}

function RowShell({ id, name, active, unread, menu, onOpen, reorder, onDropFiles, children, className, offline }: BaseRowProps) {
  const [dropTarget, setDropTarget] = useState(false);
  // Drags start on the row itself, never on its more button.
  const controls = useDragControls();
  const keys = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onOpen();
    }
  };
  const drop = onDropFiles && {
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer.types.includes(INTERNAL_DRAG_TYPE) && !e.dataTransfer.types.includes("text/plain")) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      setDropTarget(true);
    },
    onDragLeave: (e: DragEvent) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDropTarget(false);
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setDropTarget(false);
      const paths = droppedPaths(e.dataTransfer.getData(INTERNAL_DRAG_TYPE), e.dataTransfer.getData("text/plain"));
      if (paths.length > 0) onDropFiles(paths);
    },
  };
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <Reorder.Item
          as="div"
          value={id}
          role="button"
          tabIndex={0}
          className={`device-row ${className}${active ? " active" : ""}${offline ? " offline" : ""}${dropTarget ? " drop-target" : ""}`}
          data-drop-peer-id={id}
          data-testid={`device-row-${id}`}
          dragListener={false}
          dragControls={controls}
          onPointerDown={(e) => {
            if (e.button !== 0 || (e.target as Element).closest(".row-more")) return;
            controls.start(e);
          }}
          whileDrag={{ opacity: 0.45 }}
          transition={{ duration: 0 }}
          onDragStart={reorder.onDragStart}
          onDragEnd={reorder.onDragEnd}
          onClick={onOpen}
          onKeyDown={keys}
          {...drop}
        >
          {children}
          <span className="row-end">
            {unread > 0 && <span className="unread-badge">{unreadText(unread)}</span>}
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button
                  className="row-more"
                  aria-label={name}
                  onClick={(e) => e.stopPropagation()}
                  onDoubleClick={(e) => e.stopPropagation()}
                  onKeyDown={(e) => e.stopPropagation()}
                  data-testid={`device-more-${id}`}
                >
                  <MoreHorizontal />
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" align="end" onClick={(e) => e.stopPropagation()}>
                  <DropdownItems entries={menu} />
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </span>
        </Reorder.Item>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">
          <ContextMenuItems entries={menu} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export interface DeviceRowProps {
  row: DeviceRowData;
  group: "trusted" | "stranger";
  active: boolean;
  unread: number;
  transferring: boolean;
  menu: MenuEntry[];
  onOpen: () => void;
  reorder: RowReorder;
  onDropFiles?: (paths: string[]) => void;
}

export function DeviceRow({ row, group, active, unread, transferring, menu, onOpen, reorder, onDropFiles }: DeviceRowProps) {
  const t = useT();
  const showTrust = group === "trusted" || row.level > 0;
  const code = deviceCode(row.id);
  const showTransfer = transferring && (group === "trusted" || row.online);
  return (
    <RowShell
      id={row.id}
      name={row.name}
      active={active}
      unread={unread}
      menu={menu}
      onOpen={onOpen}
      reorder={reorder}
      onDropFiles={onDropFiles}
      className="device"
      offline={!row.online}
    >
      {showTransfer ? (
        <span className="transfer-picture" aria-hidden="true" />
      ) : (
        <Avatar name={row.name} size={42} online={row.online} platform={row.platform} />
      )}
      <span className="row-text">
        <span className="row-name">
          <span className="row-name-text">{row.name}</span>
          {showTrust && row.level > 0 && (
            <Tooltip content={t(row.level >= 2 ? "sidebar.trustAbsolute" : "sidebar.trustNormal")}>
              <span className={`trust-mark level-${row.level >= 2 ? 2 : 1}`} data-testid={`trust-mark-${row.id}`}>
                {row.level >= 2 ? (
                  <>
                    <ShieldCheck />
                    <ShieldCheck />
                  </>
                ) : (
                  <Shield />
                )}
              </span>
            </Tooltip>
          )}
        </span>
        {row.online && row.peer && <span className="row-detail mono">{`${row.peer.ip}:${row.peer.port}`}</span>}
        <span className="row-detail">
          {t("sidebar.deviceCode")}{" "}
          <Tooltip content={row.id}>
            <span className="mono">{code}</span>
          </Tooltip>
        </span>
      </span>
    </RowShell>
  );
}

export interface ShadowRowProps {
  id: string;
  name: string;
  active: boolean;
  unread: number;
  menu: MenuEntry[];
  onOpen: () => void;
  reorder: RowReorder;
  onDropFiles?: (paths: string[]) => void;
}

export function ShadowRow({ id, name, active, unread, menu, onOpen, reorder, onDropFiles }: ShadowRowProps) {
  return (
    <RowShell
      id={id}
      name={name}
      active={active}
      unread={unread}
      menu={menu}
      onOpen={onOpen}
      reorder={reorder}
      onDropFiles={onDropFiles}
      className="shadow"
    >
      <span className="shadow-icon">
        <User />
      </span>
      <span className="row-text">
        <span className="row-name">
          <span className="row-name-text">{name}</span>
        </span>
      </span>
    </RowShell>
  );
}
