// The remote file explorer: the tree of granted locations, the toolbar with
// history and views, the folder as a list or a grid of cards, and the footer
// with the task dock. State lives in the explorer store.

import { ContextMenu } from "radix-ui";
import {
  ArrowLeft,
  ArrowRight,
  Check,
  ChevronDown,
  ChevronRight,
  Download,
  FileArchive,
  Folder,
  FolderOpen,
  LayoutGrid,
  List,
  LoaderCircle,
  Play,
  QrCode,
  RotateCw,
  SquareCheck,
} from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore, type MouseEvent, type PointerEvent } from "react";
import { FileIcon } from "../chat/tiles/fileIcons";
import { formatSize } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { ContextMenuItems, Tooltip, type MenuEntry } from "../theme/kit";
import type { TaskControls } from "./downloads";
import type { Explorer } from "./explorer";
import { GRID_COLUMNS_MAX, GRID_COLUMNS_MIN } from "./explorer";
import { KindIcon } from "./fileIcons";
import { entryDate, entryType, mediaKind } from "./rules";
import { TaskDock } from "./TaskDock";
import type { DownloadProgress, RemoteEntry } from "./types";

// A band this small is a click, not a selection.
const BAND_MIN_PX = 3;
// Cards are added when the grid is scrolled this close to its end.
const GRID_MORE_PX = 120;

function useExplorer(ex: Explorer) {
  return useSyncExternalStore(ex.subscribe, ex.get);
}

function Tree({ ex }: { ex: Explorer }) {
  const t = useT();
  const v = useExplorer(ex);
  const top = ex.topNodes();
  const node = (e: RemoteEntry, depth: number) => {
    const open = v.expanded.has(e.path);
    const kids = v.children[e.path];
    return (
      <li key={e.path}>
        <div
          className={`tree-node${v.currentPath === e.path ? " current" : ""}`}
          style={{ paddingLeft: 8 + 14 * depth }}
          onClick={() => void ex.chooseTreeFolder(e)}
          data-testid="tree-node"
          data-path={e.path}
        >
          <button
            className="tree-arrow"
            aria-label={t(open ? "remote.collapse" : "remote.expand")}
            onClick={(ev) => {
              ev.stopPropagation();
              ex.toggleNode(e.path);
            }}
          >
            {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
          <Folder size={15} className="tree-folder" />
          <span className="tree-name" title={e.name}>
            {e.name}
          </span>
        </div>
        {open && (
          <ul>
            {v.treeLoading.has(e.path) && !kids && (
              <li className="tree-hint" style={{ paddingLeft: 8 + 14 * (depth + 1) }}>
                {t("remote.loading")}
              </li>
            )}
            {kids?.map((k) => node(k, depth + 1))}
          </ul>
        )}
      </li>
    );
  };
  return (
    <nav className="explorer-tree" aria-label={t("remote.authorizedDirs")} data-testid="explorer-tree">
      <div className="tree-title">{t("remote.locations")}</div>
      {top.length === 0 ? <div className="tree-hint">{t("remote.noAuthorizedFolders")}</div> : <ul>{top.map((e) => node(e, 0))}</ul>}
    </nav>
  );
}

function Toolbar({ ex }: { ex: Explorer }) {
  const t = useT();
  const v = useExplorer(ex);
  const selected = v.entries.filter((e) => v.selection.has(e.path));
  const oneFile = selected.length === 1 && !selected[0].isDir;
  const allSelected = v.entries.length > 0 && v.entries.every((e) => v.selection.has(e.path));
  const tool = (label: string, icon: React.ReactNode, run: () => void, disabled = false, testId?: string) => (
    <Tooltip content={label}>
      <button className="icon-btn" aria-label={label} disabled={disabled} onClick={run} data-testid={testId}>
        {icon}
      </button>
    </Tooltip>
  );
  return (
    <div className="explorer-toolbar">
      {tool(t("remote.back"), <ArrowLeft size={16} />, () => void ex.back(), !v.canBack, "explorer-back")}
      {tool(t("remote.forward"), <ArrowRight size={16} />, () => void ex.forward(), !v.canForward, "explorer-forward")}
      {tool(t("remote.refresh"), <RotateCw size={16} />, () => void ex.refresh(), v.currentPath === "", "explorer-refresh")}
      <div className="explorer-address" data-testid="explorer-address">
        {v.crumbs.map((c, i) => (
          <button
            key={`${i}:${c.path}`}
            className={`crumb${i === v.crumbs.length - 1 ? " current" : ""}`}
            aria-current={i === v.crumbs.length - 1 ? "location" : undefined}
            onClick={() => void ex.goCrumb(i)}
            title={c.path || c.name}
          >
            {c.name}
          </button>
        ))}
      </div>
      {v.loading && <LoaderCircle size={16} className="spin" data-testid="explorer-loading" />}
      <div className="view-switch" role="group" aria-label={t("remote.viewMode")}>
        {tool(t("remote.list"), <List size={16} />, () => ex.setView("list"), false, "view-list")}
        {tool(t("remote.grid"), <LayoutGrid size={16} />, () => ex.setView("grid"), false, "view-grid")}
      </div>
      {selected.length > 0 && (
        <>
          <button className="btn btn-outline btn-sm" disabled={v.zipping} onClick={() => void ex.downloadSelected()} data-testid="download-selected">
            {v.zipping ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}
            {t("remote.downloadSelected")}
          </button>
          {tool(t("remote.shareQr"), <QrCode size={16} />, () => void ex.shareSelected(), !oneFile, "share-selected")}
        </>
      )}
      {tool(
        t(allSelected ? "remote.deselectAll" : "remote.selectAll"),
        <SquareCheck size={16} />,
        () => ex.selectAll(),
        v.currentPath === "" || v.entries.length === 0,
        "select-all",
      )}
    </div>
  );
}

function menuFor(ex: Explorer, e: RemoteEntry, zipping: boolean, t: ReturnType<typeof useT>): MenuEntry[] {
  const list: MenuEntry[] = [
    { kind: "item", label: t(e.isDir ? "remote.openFolder" : "common.open"), icon: <FolderOpen size={14} />, onSelect: () => void ex.open(e), testId: "menu-open" },
    { kind: "item", label: t("remote.download"), icon: <Download size={14} />, onSelect: () => void ex.download(e), testId: "menu-download" },
  ];
  if (!e.isDir) list.push({ kind: "item", label: t("remote.shareQr"), icon: <QrCode size={14} />, onSelect: () => void ex.shareQr(e), testId: "menu-qr" });
  list.push({ kind: "separator" });
  list.push({ kind: "item", label: t("remote.zipDownload"), icon: <FileArchive size={14} />, disabled: zipping, onSelect: () => void ex.zip(e), testId: "menu-zip" });
  return list;
}

// React passes events from a portal up to its owner: a press or click on a
// menu item must not also press, select or open the entry beneath.
const keepInMenu = (ev: React.SyntheticEvent) => ev.stopPropagation();

// An entry with its context menu.
function EntryMenu({ entries, children }: { entries: MenuEntry[]; children: React.ReactElement }) {
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content
          className="menu"
          onPointerDown={keepInMenu}
          onMouseDown={keepInMenu}
          onClick={keepInMenu}
          onDoubleClick={keepInMenu}
        >
          <ContextMenuItems entries={entries} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

// Pointer handlers shared by rows and cards: selection, hover and press
// preparation, opening and the drag out.
function entryHandlers(ex: Explorer, e: RemoteEntry, bandActive: boolean) {
  return {
    onClick: (ev: MouseEvent) => {
      ev.stopPropagation();
      ex.click(e.path, { shift: ev.shiftKey, ctrl: ev.ctrlKey || ev.metaKey });
    },
    onDoubleClick: () => e.isDir && void ex.enterFolder(e, true),
    onContextMenu: () => ex.contextSelect(e.path),
    onMouseEnter: () => ex.hoverEnter(e, bandActive),
    onMouseLeave: () => ex.hoverLeave(),
    onMouseDown: (ev: MouseEvent) => {
      if (ev.button === 0 && ev.detail < 2) ex.press(e);
    },
    draggable: true,
    onDragStart: (ev: React.DragEvent) => {
      // The page's own drag is replaced by the desktop's drag of local files.
      ev.preventDefault();
      void ex.dragStart(e);
    },
  };
}

function EntryActions({ ex, e, busy, zipping }: { ex: Explorer; e: RemoteEntry; busy: boolean; zipping: boolean }) {
  const t = useT();
  const label = e.isDir ? t("remote.zipDownloadNamed", { name: e.name }) : t("remote.downloadNamed", { name: e.name });
  return (
    <div className="row-actions" onClick={(ev) => ev.stopPropagation()}>
      <Tooltip content={t(e.isDir ? "remote.zipDownload" : "remote.download")}>
        <button className="icon-btn" aria-label={label} disabled={busy || zipping} onClick={() => void ex.download(e)} data-testid="row-download">
          {busy ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}
        </button>
      </Tooltip>
      {!e.isDir && (
        <Tooltip content={t("remote.shareQr")}>
          <button className="icon-btn" aria-label={t("remote.shareQrNamed", { name: e.name })} onClick={() => void ex.shareQr(e)} data-testid="row-qr">
            <QrCode size={14} />
          </button>
        </Tooltip>
      )}
    </div>
  );
}

function ListView({ ex }: { ex: Explorer }) {
  const t = useT();
  const v = useExplorer(ex);
  return (
    <div className="explorer-list" onClick={() => ex.clearSelection()} data-testid="explorer-list">
      <div className="list-head">
        <span>{t("remote.colName")}</span>
        <span>{t("remote.colDate")}</span>
        <span>{t("remote.colType")}</span>
        <span>{t("remote.colSize")}</span>
        <span />
      </div>
      {v.entries.map((e) => (
        <EntryMenu key={e.path} entries={menuFor(ex, e, v.zipping, t)}>
            <div
              className={`list-row${v.selection.has(e.path) ? " selected" : ""}`}
              data-testid="entry"
              data-name={e.name}
              aria-selected={v.selection.has(e.path)}
              {...entryHandlers(ex, e, false)}
            >
              <span className="list-name">
                {e.isDir ? <Folder size={16} className="list-folder" /> : <FileIcon name={e.name} size={16} />}
                <span className="entry-name" title={e.name}>
                  {e.name}
                </span>
              </span>
              <span>{entryDate(e.modified)}</span>
              <span>{entryType(e, t)}</span>
              <span>{e.isDir ? "" : formatSize(e.size, t)}</span>
              <EntryActions ex={ex} e={e} busy={v.downloading.has(e.path)} zipping={v.zipping} />
            </div>
        </EntryMenu>
      ))}
    </div>
  );
}

function Preview({ ex, e, url, failed }: { ex: Explorer; e: RemoteEntry; url: string | undefined; failed: boolean }) {
  if (e.isDir) return <Folder size={56} className="card-folder" />;
  const kind = mediaKind(e);
  if (url && !failed && kind === "image")
    return <img className="card-media" src={url} alt="" loading="lazy" draggable={false} onError={() => ex.previewFailed(e.path)} data-testid="card-image" />;
  if (url && !failed && kind === "video")
    return (
      <span className="card-video">
        <video className="card-media" src={url} muted playsInline preload="metadata" onError={() => ex.previewFailed(e.path)} data-testid="card-video" />
        <Play size={14} className="card-play" />
      </span>
    );
  return <KindIcon name={e.name} size={44} />;
}

// A rubber band in the grid box's own coordinates (scrolled content).
interface Band {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  additive: boolean;
}

function GridView({ ex }: { ex: Explorer }) {
  const t = useT();
  const v = useExplorer(ex);
  const box = useRef<HTMLDivElement>(null);
  const [band, setBand] = useState<Band | null>(null);
  const [live, setLive] = useState<Set<string> | null>(null);
  const justBanded = useRef(false);

  const at = (ev: PointerEvent) => {
    const el = box.current!;
    const r = el.getBoundingClientRect();
    return { x: ev.clientX - r.left + el.scrollLeft, y: ev.clientY - r.top + el.scrollTop };
  };
  const touched = (b: Band): string[] => {
    const el = box.current;
    if (!el) return [];
    const r = el.getBoundingClientRect();
    const l = Math.min(b.x0, b.x1),
      rt = Math.max(b.x0, b.x1),
      tp = Math.min(b.y0, b.y1),
      bt = Math.max(b.y0, b.y1);
    const out: string[] = [];
    el.querySelectorAll<HTMLElement>("[data-card-path]").forEach((c) => {
      const cr = c.getBoundingClientRect();
      const cl = cr.left - r.left + el.scrollLeft,
        ct = cr.top - r.top + el.scrollTop;
      if (cl + cr.width >= l && cl <= rt && ct + cr.height >= tp && ct <= bt) out.push(c.dataset.cardPath!);
    });
    return out;
  };

  const onPointerDown = (ev: PointerEvent<HTMLDivElement>) => {
    // Presses in a portal (an entry's menu) reach this handler through React.
    const target = ev.target as HTMLElement;
    if (ev.button !== 0 || !ev.currentTarget.contains(target) || target.closest("[data-card-path]")) return;
    ev.currentTarget.setPointerCapture(ev.pointerId);
    const p = at(ev);
    setBand({ x0: p.x, y0: p.y, x1: p.x, y1: p.y, additive: ev.ctrlKey || ev.metaKey });
  };
  const onPointerMove = (ev: PointerEvent<HTMLDivElement>) => {
    if (!band) return;
    const p = at(ev);
    const next = { ...band, x1: p.x, y1: p.y };
    setBand(next);
    setLive(new Set(touched(next)));
  };
  const onPointerUp = () => {
    if (!band) return;
    setBand(null);
    setLive(null);
    if (Math.abs(band.x1 - band.x0) > BAND_MIN_PX || Math.abs(band.y1 - band.y0) > BAND_MIN_PX) {
      ex.selectBand(touched(band), band.additive);
      justBanded.current = true;
    }
  };
  const onScroll = () => {
    const el = box.current;
    if (el && el.scrollTop + el.clientHeight >= el.scrollHeight - GRID_MORE_PX && v.built < v.entries.length) ex.showMore();
  };
  // A short folder that does not fill the grid gets its next cards at once.
  useEffect(onScroll);

  const shown = v.entries.slice(0, v.built);
  return (
    <div
      className="explorer-grid-box"
      ref={box}
      onScroll={onScroll}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onClick={() => {
        if (justBanded.current) justBanded.current = false;
        else ex.clearSelection();
      }}
      data-testid="explorer-grid"
      data-built={shown.length}
    >
      <div className="explorer-grid" style={{ gridTemplateColumns: `repeat(${v.columns}, minmax(0, 1fr))` }}>
        {shown.map((e) => {
          const selected = live ? live.has(e.path) || (band?.additive && v.selection.has(e.path)) : v.selection.has(e.path);
          return (
            <EntryMenu key={e.path} entries={menuFor(ex, e, v.zipping, t)}>
                <div
                  className={`grid-card${selected ? " selected" : ""}`}
                  data-card-path={e.path}
                  data-testid="entry"
                  data-name={e.name}
                  aria-selected={!!selected}
                  {...entryHandlers(ex, e, band !== null)}
                >
                  <div className="card-preview">
                    <Preview ex={ex} e={e} url={v.previews[e.path]} failed={v.failed.has(e.path)} />
                    {v.preparing.has(e.path) && !selected && <LoaderCircle size={16} className="spin card-busy" />}
                    {selected && <Check size={14} className="card-tick" />}
                  </div>
                  <span className="card-name entry-name" title={e.name}>
                    {e.name}
                  </span>
                  {!e.isDir && <span className="card-size">{formatSize(e.size, t)}</span>}
                </div>
            </EntryMenu>
          );
        })}
      </div>
      {band && (
        <div
          className="rubber-band"
          style={{
            left: Math.min(band.x0, band.x1),
            top: Math.min(band.y0, band.y1),
            width: Math.abs(band.x1 - band.x0),
            height: Math.abs(band.y1 - band.y0),
          }}
        />
      )}
    </div>
  );
}

function Footer({ ex, tasks, controls }: { ex: Explorer; tasks: DownloadProgress[]; controls: TaskControls }) {
  const t = useT();
  const v = useExplorer(ex);
  const total = v.entries.reduce((n, e) => n + (e.isDir ? 0 : e.size), 0);
  const parts = [v.currentPath ? t("remote.itemCount", { count: v.entries.length }) : t("remote.selectFolderHint")];
  if (total > 0) parts.push(t("remote.totalSize", { size: formatSize(total, t) }));
  if (v.selection.size > 0) parts.push(t("remote.selectedCount", { count: v.selection.size }));
  return (
    <footer className="explorer-footer">
      <span data-testid="explorer-footer">{parts.join(" · ")}</span>
      <div className="footer-right">
        {v.view === "grid" && (
          <label className="columns">
            {t("remote.fileColumns")}
            <input
              type="range"
              min={GRID_COLUMNS_MIN}
              max={GRID_COLUMNS_MAX}
              value={v.columns}
              onChange={(e) => ex.setColumns(Number(e.target.value))}
              data-testid="grid-columns"
            />
            <span>{v.columns}</span>
          </label>
        )}
        <TaskDock tasks={tasks} label={t("task.downloadTasks")} controls={controls} />
      </div>
    </footer>
  );
}

export function ExplorerView({ ex, tasks, controls }: { ex: Explorer; tasks: DownloadProgress[]; controls: TaskControls }) {
  const t = useT();
  const v = useExplorer(ex);
  let body;
  if (v.currentPath === "") body = <div className="explorer-empty">{t("remote.selectFolderHint")}</div>;
  else if (v.error)
    body = (
      <div className="explorer-empty error" data-testid="explorer-error">
        {v.error}
      </div>
    );
  else if (!v.loading && v.entries.length === 0) body = <div className="explorer-empty">{t("remote.emptyFolder")}</div>;
  else body = v.view === "list" ? <ListView ex={ex} /> : <GridView ex={ex} />;
  return (
    <div className="explorer" data-testid="explorer" data-view={v.view}>
      <Tree ex={ex} />
      <div className="explorer-main">
        <Toolbar ex={ex} />
        <div className="explorer-body" data-testid="explorer-body">
          {body}
        </div>
        <Footer ex={ex} tasks={tasks} controls={controls} />
      </div>
    </div>
  );
}
