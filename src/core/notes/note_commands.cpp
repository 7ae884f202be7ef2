/*
 * Forwards the note commands to the NotesStore, which does the locking and saving; no state is
 * kept here. Creating and updating turn blank content away before the store is touched, while the
 * other commands pass their arguments straight on.
 */
#include "core/notes/note_commands.hpp"

#include "common/util/text.hpp"

namespace corvane {

std::vector<Note> get_notes(const NotesStore& store) { return store.notes_sorted(); }

std::optional<Note> create_note(NotesStore& store, const CreateNoteArgs& args) {
  // add_note makes no such check itself, so blank content has to be stopped here.
  if (util::is_blank(args.content)) return std::nullopt;
  return store.add_note(NoteDraft{
      .title = args.title,
      .content = args.content,
      .color = args.color,
      .source = args.source,
      .source_message_id = args.source_message_id,
      .source_name = args.source_name.value_or(std::string()),
  });
}

// Without a colour the note keeps the one it has.
std::optional<Note> update_note(NotesStore& store, const UpdateNoteArgs& args) {
  if (util::is_blank(args.content)) return std::nullopt;
  return store.update_note_content(args.id, args.title, args.content, args.color);
}

std::optional<Note> set_note_color(NotesStore& store, std::string_view id, std::string color) {
  return store.change_note_color(id, std::move(color));
}

std::optional<Note> delete_note(NotesStore& store, std::string_view id) { return store.remove_note(id); }

std::optional<Note> delete_note_by_message(NotesStore& store, std::string_view message_id) {
  return store.remove_note_by_source_message(message_id);
}

void reorder_notes(NotesStore& store, const std::vector<std::string>& ids) { store.reorder_notes_in_store(ids); }

}  // namespace corvane
