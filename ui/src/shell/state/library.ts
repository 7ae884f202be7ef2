// The favourite files and the notes, as the sidebar counts them and the
// composer offers them.

import type { ChatMessage, Note } from "../../bridge/types";
import { upsertInto } from "../../chat/conversation";
import { createStore } from "../../lib/store";

export interface LibraryValues {
  favorites: ChatMessage[];
  notes: Note[];
}

export interface LibraryDeps {
  getFavoriteFiles: () => Promise<ChatMessage[]>;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
}

const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function createLibrary(deps: LibraryDeps) {
  const store = createStore<LibraryValues>({ favorites: [], notes: [] });
  return {
    get: store.get,
    subscribe: store.subscribe,
    set: (favorites: unknown, notes: unknown) => store.set({ favorites: listOf(favorites), notes: listOf(notes) }),
    setNotes: (fn: (cur: Note[]) => Note[]) => store.set((cur) => ({ ...cur, notes: fn(cur.notes) })),
    // A message starred or unstarred here shows in the list at once.
    setFavorite: (m: ChatMessage, favorited: boolean) =>
      store.set((cur) => ({
        ...cur,
        favorites: favorited ? upsertInto(cur.favorites, m) : cur.favorites.filter((f) => f.id !== m.id),
      })),
    async reloadFavorites() {
      try {
        const favorites = listOf<ChatMessage>(await deps.getFavoriteFiles());
        store.set((cur) => ({ ...cur, favorites }));
      } catch (err) {
        deps.toast(deps.errorText(err));
      }
    },
  };
}

export type Library = ReturnType<typeof createLibrary>;
