// The left column: this device, search, favourites, the three device groups
// and the settings button.

import { ChevronDown, Pin, PinOff, Plus, RefreshCw, Search, Settings, Shield, ShieldCheck, ShieldOff, Star, StickyNote, Trash2, FolderOpen, PenLine } from "lucide-react";
import { MotionConfig, Reorder } from "motion/react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as RPointerEvent, type ReactNode } from "react";
import type { PeerInfo, SelfInfo, TrustedPeer } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { DEVICE_ORDER_KEY, readDeviceOrder, readSidebarWidth, SIDEBAR_MAX, SIDEBAR_MIN, SIDEBAR_WIDTH_KEY, writeJson, writePref } from "../lib/prefs";
import { pageStorage } from "../lib/storage";
import { Tooltip, type MenuEntry } from "../theme/kit";
import { DeviceRow, ShadowRow } from "./DeviceRow";
import {
  orderAfterDrag,
  searchResults,
  strangerGroup,
  trustedGroup,
  unreadText,
  type DeviceRowData,
  type GroupName,
  type OfflineConversation,
} from "./groups";
import { OwnCard } from "./OwnCard";
import { displayedShadows, reorderStep, shadowDisplayName, type ShadowPeer } from "./shadow";
import { AliasDialog, DeleteDialog, type AliasTarget, type DeleteTarget } from "./SidebarDialogs";

export interface SidebarProps {
  self: SelfInfo;
  online: PeerInfo[];
  trusted: TrustedPeer[];
  offline: OfflineConversation[];
  shadows: ShadowPeer[];
  aliases: Record<string, string>;
  unread: Record<string, number>;
  transferringIds: ReadonlySet<string>;
  activeId: string | null;
  // Files of another program dragged over the window: the group under the
  // pointer and whether the pointer is over the sidebar (from the drop
  // routing); null while no such drag is on.
  externalDrag?: { group: GroupName | null; overSidebar: boolean } | null;
  favoriteMode: "files" | "messages" | null;
  favoriteFileCount: number;
  favoriteNoteCount: number;
  onOpenDevice: (id: string) => void;
  onOpenFavoriteFiles: () => void;
  onOpenFavoriteNotes: () => void;
  onDropFiles?: (id: string, paths: string[]) => void;
  onSetTrust: (id: string, name: string, level: 0 | 1) => void;
  onStartAbsoluteTrust: (id: string, name: string) => void;
  onOpenSharedFiles: (id: string) => void;
  onSetAlias: (id: string, text: string) => void;
  onCreateShadow: () => void;
  onDeleteShadow: (id: string, deleteFolder: boolean) => void;
  onReorderShadow: (id: string, target: string) => void;
  onToggleShadowPin: (id: string) => void;
  onDeleteOffline: (id: string, deleteFolder: boolean) => void;
  onRescan: () => void;
  onOpenSettings: () => void;
  peerFolderInfo: (id: string) => Promise<string | null>;
}

function activate(fn: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      fn();
    }
  };
}

export function Sidebar(p: SidebarProps) {
  const t = useT();
  const storage = pageStorage();
  const [open, setOpen] = useState<GroupName | null>("stranger");
  const [keyword, setKeyword] = useState("");
  const [searchOpen, setSearchOpen] = useState(false);
  const [order, setOrder] = useState<string[]>(() => readDeviceOrder(storage));
  const [width, setWidth] = useState(() => readSidebarWidth(storage));
  const [aliasTarget, setAliasTarget] = useState<AliasTarget | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);
  const reordering = useRef(false);
  const searchBox = useRef<HTMLDivElement>(null);

  // A new shadow device opens its group.
  const [shadowCount, setShadowCount] = useState(p.shadows.length);
  if (shadowCount !== p.shadows.length) {
    if (p.shadows.length > shadowCount) setOpen("shadow");
    setShadowCount(p.shadows.length);
  }

  // While files are dragged over the sidebar, the group under the pointer
  // opens; the group open before comes back when the drag leaves or ends.
  const drag = p.externalDrag;
  const dragKey = drag && drag.overSidebar ? `over\n${drag.group ?? ""}` : "";
  const [dragSeen, setDragSeen] = useState<{ key: string; before: GroupName | null | undefined }>({ key: "", before: undefined });
  if (dragSeen.key !== dragKey) {
    if (drag && drag.overSidebar) {
      setDragSeen({ key: dragKey, before: dragSeen.before === undefined ? open : dragSeen.before });
      if (drag.group) setOpen(drag.group);
    } else {
      if (dragSeen.before !== undefined) setOpen(dragSeen.before);
      setDragSeen({ key: dragKey, before: undefined });
    }
  }

  // The result list closes on any press outside the box.
  useEffect(() => {
    if (!searchOpen) return;
    const onDown = (e: PointerEvent) => {
      if (!searchBox.current?.contains(e.target as Node)) setSearchOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [searchOpen]);

  const { trusted, online, offline } = p;
  const trustedRows = useMemo(() => trustedGroup({ trusted, online, offline, keyword, order }), [trusted, online, offline, keyword, order]);
  const strangerRows = useMemo(() => strangerGroup({ trusted, online, offline, keyword, order }), [trusted, online, offline, keyword, order]);
  const shadows = useMemo(
    () => displayedShadows(p.shadows).map((s, i) => ({ ...s, display: shadowDisplayName(s, i, p.aliases, t) })),
    [p.shadows, p.aliases, t],
  );
  const results = useMemo(
    () =>
      searchResults({
        shadows: shadows.map((s) => ({ id: s.id, name: s.display })),
        trusted: p.trusted,
        online: p.online,
        offline: p.offline,
        aliases: p.aliases,
        keyword,
      }),
    [shadows, p.trusted, p.online, p.offline, p.aliases, keyword],
  );

  const toggle = (g: GroupName) => setOpen((cur) => (cur === g ? null : g));

  const reorderHandlers = {
    onDragStart: () => {
      reordering.current = true;
    },
    onDragEnd: () => {
      // The click that ends a drag must not open the device.
      setTimeout(() => {
        reordering.current = false;
      }, 0);
    },
  };
  const openDevice = (id: string) => {
    if (reordering.current) return;
    p.onOpenDevice(id);
  };

  const storeOrder = (groupIds: string[]) => {
    const next = orderAfterDrag(groupIds, order);
    setOrder(next);
    writeJson(storage, DEVICE_ORDER_KEY, next);
  };

  const deviceMenu = (row: DeviceRowData): MenuEntry[] => {
    const L = row.level;
    const entries: MenuEntry[] = [
      { kind: "item", label: t("sidebar.setAlias"), icon: <PenLine />, onSelect: () => setAliasTarget({ id: row.id, name: row.name }), testId: "menu-alias" },
      { kind: "separator" },
      {
        kind: "item",
        label: t("sidebar.trustAbsolute"),
        icon: <ShieldCheck />,
        disabled: L >= 2 || !row.online,
        onSelect: () => p.onStartAbsoluteTrust(row.id, row.name),
        testId: "menu-trust-absolute",
      },
      { kind: "item", label: t("sidebar.trustNormal"), icon: <Shield />, disabled: L === 1, onSelect: () => p.onSetTrust(row.id, row.name, 1), testId: "menu-trust-normal" },
      { kind: "item", label: t("sidebar.trustStranger"), icon: <ShieldOff />, disabled: L === 0, onSelect: () => p.onSetTrust(row.id, row.name, 0), testId: "menu-trust-none" },
      { kind: "separator" },
      {
        kind: "item",
        label: t("sidebar.shareFiles"),
        icon: <FolderOpen />,
        disabled: L < 2 || !row.online,
        onSelect: () => p.onOpenSharedFiles(row.id),
        testId: "menu-shared-files",
      },
    ];
    if (!row.online) {
      entries.push(
        { kind: "separator" },
        {
          kind: "item",
          label: t("sidebar.deleteDevice"),
          icon: <Trash2 />,
          destructive: true,
          // One tick later, so the menu closes first.
          onSelect: () => setTimeout(() => setDeleteTarget({ id: row.id, name: row.name, level: L, shadow: false }), 0),
          testId: "menu-delete-device",
        },
      );
    }
    return entries;
  };

  const shadowMenu = (s: ShadowPeer & { display: string }): MenuEntry[] => {
    const entries: MenuEntry[] = [
      { kind: "item", label: t(s.pinned ? "sidebar.shadowUnpin" : "sidebar.shadowPin"), icon: s.pinned ? <PinOff /> : <Pin />, onSelect: () => p.onToggleShadowPin(s.id) },
      { kind: "item", label: t("sidebar.setAlias"), icon: <PenLine />, onSelect: () => setAliasTarget({ id: s.id, name: s.display }) },
    ];
    if (p.shadows.length > 1) {
      entries.push(
        { kind: "separator" },
        {
          kind: "item",
          label: t("sidebar.shadowDelete"),
          icon: <Trash2 />,
          destructive: true,
          onSelect: () => setTimeout(() => setDeleteTarget({ id: s.id, name: s.display, level: 0, shadow: true }), 0),
        },
      );
    }
    return entries;
  };

  const onDelete = (target: DeleteTarget, deleteFolder: boolean) => {
    if (target.shadow) {
      p.onDeleteShadow(target.id, deleteFolder);
      return;
    }
    if (target.level > 0) p.onSetTrust(target.id, target.name, 0);
    p.onDeleteOffline(target.id, deleteFolder);
  };

  // Width: the strip at the right edge.
  const resize = useRef<{ x: number; width: number; last: number } | null>(null);
  const onResizeDown = (e: RPointerEvent<HTMLDivElement>) => {
    resize.current = { x: e.clientX, width, last: width };
    e.currentTarget.setPointerCapture(e.pointerId);
    document.body.classList.add("sidebar-resizing");
  };
  const onResizeMove = (e: RPointerEvent<HTMLDivElement>) => {
    const r = resize.current;
    if (!r) return;
    r.last = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, r.width + e.clientX - r.x));
    setWidth(r.last);
  };
  const onResizeEnd = () => {
    const r = resize.current;
    if (!r) return;
    resize.current = null;
    document.body.classList.remove("sidebar-resizing");
    const w = Math.round(r.last);
    setWidth(w);
    writePref(storage, SIDEBAR_WIDTH_KEY, String(w));
  };

  const trustedOnline = trustedRows.filter((r) => r.online).length;
  const trustedUnread = trustedRows.reduce((n, r) => n + (p.unread[r.id] ?? 0), 0);
  const dropOn = p.onDropFiles && ((id: string) => (paths: string[]) => p.onDropFiles!(id, paths));

  const chooseResult = (id: string, group: GroupName) => {
    setKeyword("");
    setSearchOpen(false);
    setOpen(group);
    p.onOpenDevice(id);
  };

  const groupHead = (g: GroupName, title: string, extra?: ReactNode) => (
    <div className="group-head">
      <div
        role="button"
        tabIndex={0}
        className="group-toggle"
        aria-expanded={open === g}
        onClick={() => toggle(g)}
        onKeyDown={activate(() => toggle(g))}
        data-testid={`group-${g}`}
      >
        <ChevronDown className={`chevron${open === g ? " open" : ""}`} />
        <span className="group-title">{title}</span>
        {g === "trusted" && open !== g && trustedUnread > 0 && <span className="group-unread">({unreadText(trustedUnread)})</span>}
      </div>
      {extra}
    </div>
  );

  return (
    <aside className="sidebar" style={{ width }} data-testid="sidebar">
      <OwnCard self={p.self} />

      <div className="search" ref={searchBox}>
        <Search className="search-icon" />
        <input
          className="search-input"
          value={keyword}
          placeholder={t("sidebar.searchPlaceholder")}
          onFocus={() => setSearchOpen(true)}
          onChange={(e) => {
            setKeyword(e.target.value);
            setSearchOpen(true);
          }}
          data-testid="sidebar-search"
        />
        {searchOpen && keyword.trim() !== "" && (
          <div className="search-results" role="listbox" data-testid="search-results">
            {results.length === 0 ? (
              <div className="search-empty">{t("devicePicker.empty")}</div>
            ) : (
              results.map((r) => (
                <button
                  key={r.id}
                  role="option"
                  aria-selected={r.id === p.activeId}
                  className={`search-result${r.id === p.activeId ? " selected" : ""}`}
                  onClick={() => chooseResult(r.id, r.group)}
                >
                  <span className="row-name-text">{r.name}</span>
                  {"key" in r.detail ? (
                    <span className="row-detail">{t(r.detail.key)}</span>
                  ) : (
                    <span className="row-detail mono">{r.detail.text}</span>
                  )}
                </button>
              ))
            )}
          </div>
        )}
      </div>

      <div className="sidebar-scroll">
        <MotionConfig transition={{ duration: 0 }}>
          <section className="favorites">
            <div className="section-head">{t("sidebar.favorites")}</div>
            {(
              [
                ["files", "sidebar.favoriteFiles", p.favoriteFileCount, Star, p.onOpenFavoriteFiles],
                ["messages", "sidebar.favoriteMessages", p.favoriteNoteCount, StickyNote, p.onOpenFavoriteNotes],
              ] as const
            ).map(([mode, key, count, Icon, onOpen]) => (
              <div
                key={mode}
                role="button"
                tabIndex={0}
                className={`favorite-entry${p.favoriteMode === mode ? " active" : ""}`}
                onClick={onOpen}
                onKeyDown={activate(onOpen)}
                data-testid={`favorites-${mode}`}
              >
                <Icon className={count > 0 ? "filled" : ""} />
                <span>
                  {t(key)}
                  {count > 0 ? `(${count})` : ""}
                </span>
              </div>
            ))}
          </section>

          <section className="device-group" data-drag-section="shadow">
            {groupHead(
              "shadow",
              t("sidebar.shadowDevices"),
              <Tooltip content={t("sidebar.shadowCreate")}>
                <button
                  className="group-action"
                  aria-label={t("sidebar.shadowCreate")}
                  onClick={() => {
                    setOpen("shadow");
                    p.onCreateShadow();
                  }}
                  data-testid="shadow-create"
                >
                  <Plus />
                </button>
              </Tooltip>,
            )}
            {open === "shadow" && (
              <Reorder.Group
                as="div"
                axis="y"
                className="group-rows"
                values={shadows.map((s) => s.id)}
                onReorder={(next: string[]) => {
                  const step = reorderStep(
                    shadows.map((s) => s.id),
                    next,
                  );
                  if (step) p.onReorderShadow(step.id, step.target);
                }}
              >
                {shadows.map((s) => (
                  <ShadowRow
                    key={s.id}
                    id={s.id}
                    name={s.display}
                    active={p.activeId === s.id}
                    unread={p.unread[s.id] ?? 0}
                    menu={shadowMenu(s)}
                    onOpen={() => openDevice(s.id)}
                    reorder={reorderHandlers}
                    onDropFiles={dropOn?.(s.id)}
                  />
                ))}
              </Reorder.Group>
            )}
          </section>

          {(
            [
              ["trusted", trustedRows, t("sidebar.trustedDevices", { count: `${trustedOnline}/${trustedRows.length}` }), null],
              [
                "stranger",
                strangerRows,
                t("sidebar.strangerDevices", { count: strangerRows.length }),
                <Tooltip key="rescan" content={t("sidebar.rescan")}>
                  <button className="group-action" aria-label={t("sidebar.rescan")} onClick={p.onRescan} data-testid="rescan">
                    <RefreshCw />
                  </button>
                </Tooltip>,
              ],
            ] as const
          ).map(([g, rows, title, extra]) => (
            <section key={g} className="device-group" data-drag-section={g}>
              {groupHead(g, title, extra)}
              {open === g &&
                (rows.length === 0 ? (
                  <div className="group-empty">{t("devicePicker.empty")}</div>
                ) : (
                  <Reorder.Group
                    as="div"
                    axis="y"
                    className="group-rows"
                    values={rows.map((r) => r.id)}
                    onReorder={(next: string[]) => storeOrder(next)}
                  >
                    {rows.map((row) => (
                      <DeviceRow
                        key={row.id}
                        row={row}
                        group={g}
                        active={p.activeId === row.id}
                        unread={p.unread[row.id] ?? 0}
                        transferring={p.transferringIds.has(row.id)}
                        menu={deviceMenu(row)}
                        onOpen={() => openDevice(row.id)}
                        reorder={reorderHandlers}
                        onDropFiles={dropOn?.(row.id)}
                      />
                    ))}
                  </Reorder.Group>
                ))}
            </section>
          ))}
        </MotionConfig>
      </div>

      <footer className="sidebar-footer">
        <button className="settings-btn" aria-label={t("sidebar.openSettings")} onClick={p.onOpenSettings} data-testid="open-settings">
          <Settings />
          <span>{t("sidebar.settings")}</span>
        </button>
      </footer>

      <Tooltip content={t("sidebar.resizeHint")} side="right">
        <div
          className="sidebar-resize"
          onPointerDown={onResizeDown}
          onPointerMove={onResizeMove}
          onPointerUp={onResizeEnd}
          onPointerCancel={onResizeEnd}
        />
      </Tooltip>

      <AliasDialog
        target={aliasTarget}
        current={aliasTarget ? p.aliases[aliasTarget.id] ?? "" : ""}
        onClose={() => setAliasTarget(null)}
        onSave={p.onSetAlias}
      />
      <DeleteDialog target={deleteTarget} folderInfo={p.peerFolderInfo} onClose={() => setDeleteTarget(null)} onDelete={onDelete} />
    </aside>
  );
}

