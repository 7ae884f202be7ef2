// What the main area shows: one device's conversation, a favourites list,
// a device's shared files, the shared-access panel or the translation
// editor; at most one at a time, nothing open shows the welcome.

import { createStore } from "../../lib/store";

export type FavoriteMode = "files" | "messages";

export interface OpenView {
  conversation: string | null;
  favorites: FavoriteMode | null;
  explorer: string | null;
  sharedPanel: string | null;
  translationEditor: boolean;
}

export const CLOSED: OpenView = { conversation: null, favorites: null, explorer: null, sharedPanel: null, translationEditor: false };

// The device the sidebar marks as open.
export const activeDeviceId = (v: OpenView): string | null => v.conversation ?? v.explorer ?? v.sharedPanel;

export const anyOpen = (v: OpenView): boolean =>
  !!(v.conversation || v.favorites || v.explorer || v.sharedPanel || v.translationEditor);

export interface OpenViewDeps {
  openChat: (peerId: string) => void;
  closeChat: () => void;
  activePeerId: () => string | null;
  reloadFavorites: () => void;
}

export function createOpenView(deps: OpenViewDeps) {
  const store = createStore<OpenView>(CLOSED);
  const openOther = (v: Partial<OpenView>) => {
    store.set({ ...CLOSED, ...v });
    deps.closeChat();
  };
  return {
    get: store.get,
    subscribe: store.subscribe,
    openDevice(id: string) {
      store.set({ ...CLOSED, conversation: id });
      deps.openChat(id);
    },
    close() {
      store.set(CLOSED);
      deps.closeChat();
    },
    openFavorites(mode: FavoriteMode) {
      deps.reloadFavorites();
      openOther({ favorites: mode });
    },
    openExplorer: (id: string) => openOther({ explorer: id }),
    openSharedPanel: (id: string) => openOther({ sharedPanel: id }),
    openTranslationEditor: () => openOther({ translationEditor: true }),
    // A device that goes away takes its conversation with it.
    forgetDevice(id: string) {
      store.set((v) => (v.conversation === id ? { ...v, conversation: null } : v));
      if (deps.activePeerId() === id) deps.closeChat();
    },
  };
}

export type OpenViewStore = ReturnType<typeof createOpenView>;
