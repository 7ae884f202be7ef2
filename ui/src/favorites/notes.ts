// The notes and the stars that make them: every starred text becomes a note
// of source "message", and removing that note takes the star away again.
// Framework-free; the list itself is held by the library store.

import type { Commands } from "../bridge/commands";
import type { ChatMessage, Note } from "../bridge/types";
import { isSavedRichTextFile } from "../chat/richText";
import { isShadowId } from "../sidebar/shadow";
import { DEFAULT_COLOR, messageNoteText } from "./noteRules";

export type NotesCommands = Pick<
  Commands,
  "createNote" | "updateNote" | "deleteNote" | "setNoteColor" | "reorderNotes" | "deleteNoteByMessage" | "setMessageFavorite"
>;

export interface NotesDeps {
  commands: NotesCommands;
  notes: () => Note[];
  setNotes: (fn: (cur: Note[]) => Note[]) => void;
  // The open conversation, then all conversations, then the favourite files.
  findMessage: (id: string) => ChatMessage | null;
  // Among the messages stored only on this page for shadow devices.
  findShadowMessage: (id: string) => ChatMessage | null;
  writeShadowMessage: (m: ChatMessage) => void;
  mergeMessage: (m: ChatMessage) => void;
  setFavoriteFile: (m: ChatMessage, favorited: boolean) => void;
  reloadFavorites: () => void;
  // The body of a saved rich-text file ("" when it cannot be read).
  readRichFile: (path: string) => Promise<string>;
  toast: (text: string) => void;
  errorText: (err: unknown) => string;
  t: (key: string) => string;
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? "";

export function createNotes(deps: NotesDeps) {
  const { commands } = deps;
  const fail = (err: unknown) => deps.toast(deps.errorText(err));
  const append = (note: Note) => deps.setNotes((cur) => (cur.some((n) => n.id === note.id) ? cur : [...cur, note]));
  const dropBySource = (messageId: string) => deps.setNotes((cur) => cur.filter((n) => n.sourceMessageId !== messageId));

  const locate = (id: string) => deps.findMessage(id) ?? deps.findShadowMessage(id);

  async function noteText(m: ChatMessage): Promise<string> {
    const text = messageNoteText(m);
    if (text.trim() || !m.filePath || !isSavedRichTextFile(m.fileName ?? baseName(m.filePath))) return text;
    return deps.readRichFile(m.filePath).catch(() => "");
  }

  // The note of a starred message; the core answers the existing one when
  // the message already has a note. Failures stay silent.
  async function noteFromMessage(m: ChatMessage): Promise<Note | null> {
    const text = await noteText(m);
    if (!text.trim()) return null;
    try {
      return await commands.createNote("", text, DEFAULT_COLOR, "message", m.id, m.peerName ?? "");
    } catch {
      return null;
    }
  }

  async function unstar(m: ChatMessage, shadow: boolean): Promise<void> {
    if (shadow) {
      const changed = { ...m, favorited: false };
      deps.writeShadowMessage(changed);
      deps.mergeMessage(changed);
      deps.setFavoriteFile(changed, false);
      return;
    }
    const updated = await commands.setMessageFavorite(m.id, false);
    if (updated) deps.mergeMessage(updated);
    deps.setFavoriteFile(updated ?? { ...m, favorited: false }, false);
  }

  // Stars or unstars one message and makes or removes its note; a shadow
  // device's message is changed on the page only.
  async function setFavorite(messageId: string, favorited: boolean, announce: boolean): Promise<void> {
    const found = locate(messageId);
    const shadow = found && isShadowId(found.peerId) ? found : null;
    const removeNote = async () => {
      await commands.deleteNoteByMessage(messageId).catch(() => {});
      dropBySource(messageId);
    };
    if (shadow) {
      const changed = { ...shadow, favorited };
      deps.writeShadowMessage(changed);
      deps.mergeMessage(changed);
      deps.setFavoriteFile(changed, favorited);
      if (favorited) {
        const note = await noteFromMessage(changed);
        if (note) append(note);
      } else await removeNote();
      if (announce) deps.toast(deps.t(favorited ? "status.favorited" : "status.unfavorited"));
      return;
    }
    try {
      const updated = await commands.setMessageFavorite(messageId, favorited);
      if (updated) {
        deps.mergeMessage(updated);
        deps.setFavoriteFile(updated, favorited);
        if (favorited) {
          const note = await noteFromMessage(updated);
          if (note) append(note);
        } else await removeNote();
      }
      if (announce) {
        deps.reloadFavorites();
        deps.toast(deps.t(favorited ? "status.favorited" : "status.unfavorited"));
      }
    } catch (err) {
      fail(err);
    }
  }

  return {
    // Once after the start: a note for every favourite message that has none.
    async migrateFavoriteNotes(favorites: readonly ChatMessage[]): Promise<Note[]> {
      const have = new Set(deps.notes().map((n) => n.sourceMessageId).filter(Boolean));
      for (const m of favorites) {
        if (have.has(m.id)) continue;
        have.add(m.id);
        const note = await noteFromMessage(m);
        if (note) append(note);
      }
      return deps.notes();
    },

    async createNote(title: string, content: string, color: string | null): Promise<boolean> {
      if (!content.trim()) return false;
      try {
        const note = await commands.createNote(title.trim(), content, color || DEFAULT_COLOR, "manual");
        if (note) append(note);
        return true;
      } catch (err) {
        fail(err);
        return false;
      }
    },

    async updateNote(id: string, title: string, content: string, color: string | null): Promise<boolean> {
      if (!content.trim()) return false;
      try {
        const note = await commands.updateNote(id, title.trim(), content, color);
        if (note) deps.setNotes((cur) => cur.map((n) => (n.id === note.id ? note : n)));
        return true;
      } catch (err) {
        fail(err);
        return false;
      }
    },

    async deleteNote(note: Note): Promise<void> {
      try {
        await commands.deleteNote(note.id);
        deps.setNotes((cur) => cur.filter((n) => n.id !== note.id));
        if (note.source !== "message" || !note.sourceMessageId) return;
        const m = locate(note.sourceMessageId);
        if (m) await unstar(m, isShadowId(m.peerId));
        else {
          const updated = await commands.setMessageFavorite(note.sourceMessageId, false);
          if (updated) {
            deps.mergeMessage(updated);
            deps.setFavoriteFile(updated, false);
          }
        }
      } catch (err) {
        fail(err);
      }
    },

    changeNoteColor(id: string, color: string) {
      deps.setNotes((cur) => cur.map((n) => (n.id === id ? { ...n, color } : n)));
      commands.setNoteColor(id, color).catch(() => {});
    },

    reorderNotes(ids: readonly string[]) {
      const byId = new Map(deps.notes().map((n) => [n.id, n]));
      deps.setNotes(() => ids.flatMap((id) => byId.get(id) ?? []));
      commands.reorderNotes([...ids]).catch(() => {});
    },

    async toggleFavorite(messageId: string): Promise<void> {
      await setFavorite(messageId, !locate(messageId)?.favorited, true);
    },

    // Several messages starred or unstarred at once (a selection): each one
    // whose star changes gets or loses its note, as a single star does.
    async setFavorites(messageIds: readonly string[], favorited: boolean): Promise<void> {
      for (const id of messageIds) {
        if (Boolean(locate(id)?.favorited) !== favorited) await setFavorite(id, favorited, false);
      }
      deps.reloadFavorites();
    },
  };
}

export type Notes = ReturnType<typeof createNotes>;
