// The remote file explorer's state for one device: locations with history,
// the listing cache, the tree, previews, selection, downloads and the
// preparation of drags. Framework-free; a new one is made per device.

import type { RemoteSelectionItem } from "../bridge/types";
import { createStore } from "../lib/store";
import { mediaKind, rootLabel } from "./rules";
import type { RemoteEntry, RemoteListing } from "./types";

// Grid cards are built in steps of this many.
export const GRID_STEP = 60;
// Hovering this long starts preparing a drag of the entry.
export const HOVER_PREPARE_MS = 150;
// Larger files are prepared early only when the user presses on them.
export const HOVER_PREPARE_MAX_BYTES = 16_777_216;
export const GRID_COLUMNS_MIN = 2;
export const GRID_COLUMNS_MAX = 8;

export interface Crumb {
  name: string;
  path: string;
}

export interface ExplorerView {
  crumbs: Crumb[];
  currentPath: string;
  entries: RemoteEntry[];
  loading: boolean;
  error: string;
  canBack: boolean;
  canForward: boolean;
  children: Readonly<Record<string, RemoteEntry[]>>;
  expanded: ReadonlySet<string>;
  treeLoading: ReadonlySet<string>;
  rootFolders: RemoteEntry[] | null;
  previews: Readonly<Record<string, string>>;
  failed: ReadonlySet<string>;
  selection: ReadonlySet<string>;
  anchor: string | null;
  preparing: ReadonlySet<string>;
  downloading: ReadonlySet<string>;
  zipping: boolean;
  view: "grid" | "list";
  columns: number;
  built: number;
}

export interface ExplorerDeps {
  peerId: string;
  roots: string[];
  emptyCrumb: string;
  listRemoteAccess: (peerId: string, path: string, enter: boolean) => Promise<RemoteListing>;
  remoteAccessPreviewUrl: (peerId: string, path: string) => Promise<string>;
  downloadRemoteFile: (peerId: string, path: string, name: string, open: boolean) => Promise<string | null>;
  startRemoteDownload: (peerId: string, path: string, name: string) => Promise<string | null>;
  downloadRemoteSelection: (peerId: string, items: RemoteSelectionItem[]) => Promise<string | null>;
  prepareRemoteDrag: (peerId: string, items: RemoteSelectionItem[]) => Promise<string[] | null>;
  openFile: (path: string) => void;
  dragOut: (paths: string[]) => void;
  showQr: (path: string, name: string) => void;
  errorText: (err: unknown) => string;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export const itemOf = (e: RemoteEntry): RemoteSelectionItem => ({ path: e.path, name: e.name, isDir: e.isDir });
const keyOf = (items: RemoteSelectionItem[]) => items.map((i) => i.path).join("|");
const withOut = <T>(set: ReadonlySet<T>, v: T) => {
  const next = new Set(set);
  next.delete(v);
  return next;
};
const withIn = <T>(set: ReadonlySet<T>, v: T) => new Set(set).add(v);

export function createExplorer(deps: ExplorerDeps) {
  const { peerId } = deps;
  const first: Crumb = { name: deps.emptyCrumb, path: "" };
  const store = createStore<ExplorerView>({
    crumbs: [first],
    currentPath: "",
    entries: [],
    loading: false,
    error: "",
    canBack: false,
    canForward: false,
    children: {},
    expanded: new Set(),
    treeLoading: new Set(),
    rootFolders: null,
    previews: {},
    failed: new Set(),
    selection: new Set(),
    anchor: null,
    preparing: new Set(),
    downloading: new Set(),
    zipping: false,
    view: "grid",
    columns: GRID_COLUMNS_MAX,
    built: GRID_STEP,
  });
  const patch = (p: Partial<ExplorerView> | ((v: ExplorerView) => Partial<ExplorerView>)) =>
    store.set((v) => ({ ...v, ...(typeof p === "function" ? p(v) : p) }));

  const cache = new Map<string, RemoteEntry[]>();
  const downloaded = new Map<string, string>();
  const prepared = new Map<string, string[]>();
  const inflight = new Map<string, Promise<string[] | null>>();
  const previewAsked = new Set<string>();
  let history: Crumb[][] = [[first]];
  let index = 0;
  let showing = 0;
  let hoverTimer: unknown = null;
  let disposed = false;

  async function listCached(path: string, enter: boolean): Promise<RemoteEntry[]> {
    const hit = cache.get(path);
    if (!enter && path !== "" && hit) return hit;
    const listing = await deps.listRemoteAccess(peerId, path, enter);
    cache.set(path, listing.entries);
    return listing.entries;
  }

  function askPreviews(entries: RemoteEntry[]) {
    for (const e of entries) {
      if (!mediaKind(e) || previewAsked.has(e.path)) continue;
      previewAsked.add(e.path);
      deps.remoteAccessPreviewUrl(peerId, e.path).then(
        (url) => {
          if (typeof url === "string" && url) patch((v) => ({ previews: { ...v.previews, [e.path]: url } }));
          else previewFailed(e.path);
        },
        () => previewFailed(e.path),
      );
    }
  }

  function previewFailed(path: string) {
    previewAsked.add(path);
    patch((v) => {
      const previews = { ...v.previews };
      delete previews[path];
      return { previews, failed: withIn(v.failed, path) };
    });
  }

  async function loadChildren(path: string, showError: boolean) {
    patch((v) => ({ treeLoading: withIn(v.treeLoading, path) }));
    try {
      const entries = await listCached(path, false);
      patch((v) => ({ children: { ...v.children, [path]: entries.filter((e) => e.isDir) } }));
    } catch (err) {
      if (showError) patch({ error: deps.errorText(err) });
    } finally {
      patch((v) => ({ treeLoading: withOut(v.treeLoading, path) }));
    }
  }

  // Every crumb between the first and the last opens in the tree.
  function expandCrumbs(crumbs: Crumb[]) {
    const inner = crumbs.slice(1, -1).map((c) => c.path);
    if (inner.length === 0) return;
    patch((v) => {
      const expanded = new Set(v.expanded);
      for (const p of inner) expanded.add(p);
      return { expanded };
    });
    for (const p of inner) if (!store.get().children[p]) void loadChildren(p, false);
  }

  async function show(crumbs: Crumb[], enter: boolean) {
    const path = crumbs[crumbs.length - 1].path;
    const ticket = ++showing;
    patch({
      crumbs,
      currentPath: path,
      selection: new Set(),
      anchor: null,
      built: GRID_STEP,
      error: "",
      canBack: index > 0,
      canForward: index < history.length - 1,
      entries: [],
      loading: path !== "",
    });
    expandCrumbs(crumbs);
    if (path === "") return;
    try {
      const entries = await listCached(path, enter);
      if (ticket !== showing || disposed) return;
      patch({ entries, loading: false });
      askPreviews(entries);
    } catch (err) {
      if (ticket !== showing || disposed) return;
      patch({ entries: [], loading: false, error: deps.errorText(err) });
    }
  }

  function navigate(crumbs: Crumb[], push: boolean, enter: boolean) {
    if (push) {
      history = [...history.slice(0, index + 1), crumbs];
      index = history.length - 1;
    }
    return show(crumbs, enter);
  }

  const entryByPath = (path: string) => store.get().entries.find((e) => e.path === path);
  const selectedEntries = () => store.get().entries.filter((e) => store.get().selection.has(e.path));
  // A selected entry among several acts for the whole selection.
  const itemsFor = (e: RemoteEntry) => {
    const v = store.get();
    return v.selection.has(e.path) && v.selection.size > 1 ? selectedEntries().map(itemOf) : [itemOf(e)];
  };

  async function localCopy(e: RemoteEntry, open: boolean): Promise<string | null> {
    const have = downloaded.get(e.path);
    if (have) return have;
    const saved = await deps.downloadRemoteFile(peerId, e.path, e.name, open);
    if (saved) downloaded.set(e.path, saved);
    return saved;
  }

  async function zip(items: RemoteSelectionItem[]) {
    if (store.get().zipping || items.length === 0) return;
    patch({ zipping: true });
    try {
      await deps.downloadRemoteSelection(peerId, items);
    } finally {
      patch({ zipping: false });
    }
  }

  async function backgroundDownload(e: RemoteEntry) {
    if (store.get().downloading.has(e.path)) return;
    patch((v) => ({ downloading: withIn(v.downloading, e.path) }));
    try {
      await deps.startRemoteDownload(peerId, e.path, e.name);
    } finally {
      patch((v) => ({ downloading: withOut(v.downloading, e.path) }));
    }
  }

  function prepare(items: RemoteSelectionItem[]): Promise<string[] | null> {
    const key = keyOf(items);
    const done = prepared.get(key);
    if (done) return Promise.resolve(done);
    const running = inflight.get(key);
    if (running) return running;
    patch((v) => {
      const preparing = new Set(v.preparing);
      for (const i of items) preparing.add(i.path);
      return { preparing };
    });
    const p = deps.prepareRemoteDrag(peerId, items).then((paths) => {
      if (paths && paths.length > 0) prepared.set(key, paths);
      return paths;
    });
    inflight.set(key, p);
    const clear = () => {
      inflight.delete(key);
      patch((v) => {
        const preparing = new Set(v.preparing);
        for (const i of items) preparing.delete(i.path);
        return { preparing };
      });
    };
    p.then(clear, clear);
    return p;
  }

  function prepareEarly(e: RemoteEntry, selected: boolean, several: boolean) {
    if (selected && several) return;
    if (inflight.has(e.path)) return;
    if (!selected && (e.isDir || e.size > HOVER_PREPARE_MAX_BYTES)) return;
    void prepare([itemOf(e)]);
  }

  function cancelHover() {
    if (hoverTimer === null) return;
    deps.clearTimer(hoverTimer);
    hoverTimer = null;
  }

  // The tree's top nodes: the folders of the roots' listing, else the grants.
  function loadRoots() {
    listCached("", false).then(
      (entries) => !disposed && patch({ rootFolders: entries.filter((e) => e.isDir) }),
      () => {},
    );
  }
  loadRoots();

  return {
    get: store.get,
    subscribe: store.subscribe,

    topNodes(): RemoteEntry[] {
      const folders = store.get().rootFolders;
      if (folders && folders.length > 0) return folders;
      return deps.roots.map((p) => ({ name: rootLabel(p), path: p, isDir: true, size: 0, modified: 0 }));
    },

    back() {
      if (index === 0) return;
      index--;
      return show(history[index], false);
    },
    forward() {
      if (index >= history.length - 1) return;
      index++;
      return show(history[index], false);
    },
    goCrumb(i: number) {
      const crumbs = store.get().crumbs;
      if (i >= crumbs.length - 1) return;
      return navigate(crumbs.slice(0, i + 1), true, false);
    },
    enterFolder(e: RemoteEntry, enter: boolean) {
      return navigate([...store.get().crumbs, { name: e.name, path: e.path }], true, enter);
    },
    chooseTreeFolder(e: RemoteEntry) {
      return navigate([first, { name: e.name, path: e.path }], true, false);
    },
    refresh() {
      const v = store.get();
      if (v.currentPath === "") return;
      cache.delete(v.currentPath);
      return show(v.crumbs, false);
    },
    toggleNode(path: string) {
      const v = store.get();
      if (v.expanded.has(path)) return patch({ expanded: withOut(v.expanded, path) });
      patch({ expanded: withIn(v.expanded, path) });
      if (!v.children[path]) void loadChildren(path, true);
    },

    // Selection.
    click(path: string, mods: { shift?: boolean; ctrl?: boolean }) {
      const v = store.get();
      if (mods.shift && v.anchor) {
        const order = v.entries.map((e) => e.path);
        const a = order.indexOf(v.anchor);
        const b = order.indexOf(path);
        if (a >= 0 && b >= 0) {
          const [lo, hi] = a < b ? [a, b] : [b, a];
          return patch({ selection: new Set(order.slice(lo, hi + 1)) });
        }
      }
      if (mods.ctrl) {
        return patch({ selection: v.selection.has(path) ? withOut(v.selection, path) : withIn(v.selection, path), anchor: path });
      }
      patch({ selection: new Set([path]), anchor: path });
    },
    contextSelect(path: string) {
      if (!store.get().selection.has(path)) patch({ selection: new Set([path]), anchor: path });
    },
    selectAll() {
      const v = store.get();
      if (v.entries.length === 0) return;
      if (v.entries.every((e) => v.selection.has(e.path))) return patch({ selection: new Set(), anchor: null });
      patch({ selection: new Set(v.entries.map((e) => e.path)), anchor: v.entries[0].path });
    },
    clearSelection: () => patch({ selection: new Set(), anchor: null }),
    // The end of a rubber band: what it touched, plus the previous selection when adding.
    selectBand(paths: string[], additive: boolean) {
      patch((v) => ({ selection: new Set([...(additive ? v.selection : []), ...paths]) }));
    },

    // Actions on an entry.
    async open(e: RemoteEntry) {
      if (e.isDir) return navigate([...store.get().crumbs, { name: e.name, path: e.path }], true, false);
      const local = await localCopy(e, true);
      if (local) deps.openFile(local);
    },
    download(e: RemoteEntry) {
      if (e.isDir) return zip([itemOf(e)]);
      return backgroundDownload(e);
    },
    async shareQr(e: RemoteEntry) {
      if (e.isDir) return;
      const local = await localCopy(e, false);
      if (local) deps.showQr(local, e.name);
    },
    zip: (e: RemoteEntry) => zip(itemsFor(e)),
    downloadSelected() {
      const list = selectedEntries();
      if (list.length === 1 && !list[0].isDir) return backgroundDownload(list[0]);
      return zip(list.map(itemOf));
    },
    shareSelected() {
      const list = selectedEntries();
      if (list.length === 1 && !list[0].isDir) return this.shareQr(list[0]);
    },
    previewFailed,
    showMore() {
      patch((v) => ({ built: Math.min(v.entries.length, v.built + GRID_STEP) }));
    },
    setView: (view: "grid" | "list") => patch({ view }),
    setColumns: (n: number) => patch({ columns: Math.max(GRID_COLUMNS_MIN, Math.min(GRID_COLUMNS_MAX, Math.round(n))) }),

    // Drag out.
    prepare,
    hoverEnter(e: RemoteEntry, bandActive: boolean) {
      cancelHover();
      if (bandActive || prepared.has(e.path)) return;
      hoverTimer = deps.setTimer(() => {
        hoverTimer = null;
        prepareEarly(e, false, false);
      }, HOVER_PREPARE_MS);
    },
    hoverLeave: cancelHover,
    press(e: RemoteEntry) {
      const v = store.get();
      prepareEarly(e, v.selection.has(e.path), v.selection.size > 1);
    },
    async dragStart(e: RemoteEntry) {
      const items = itemsFor(e);
      const local = items.length === 1 ? downloaded.get(items[0].path) : undefined;
      if (local) return deps.dragOut([local]);
      const paths = await prepare(items);
      if (paths && paths.length > 0) deps.dragOut(paths);
    },

    entryByPath,
    dispose() {
      disposed = true;
      cancelHover();
    },
  };
}

export type Explorer = ReturnType<typeof createExplorer>;
