#pragma once

// The note commands of the front end, as plain functions over the store.
// The command layer reads and checks the arguments and writes the results
// (a note, null for none, or an array of notes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/notes_store.hpp"

namespace corvane {

struct CreateNoteArgs {
  std::string title;
  std::string content;
  std::string color;
  std::string source;
  std::optional<std::string> source_message_id;
  std::optional<std::string> source_name;
};

struct UpdateNoteArgs {
  std::string id;
  std::string title;
  std::string content;
  std::optional<std::string> color;
};

std::vector<Note> get_notes(const NotesStore& store);
// None when the content is blank; the content is stored untrimmed.
std::optional<Note> create_note(NotesStore& store, const CreateNoteArgs& args);
// None when the content is blank or no note has the id.
std::optional<Note> update_note(NotesStore& store, const UpdateNoteArgs& args);
std::optional<Note> set_note_color(NotesStore& store, std::string_view id, std::string color);
std::optional<Note> delete_note(NotesStore& store, std::string_view id);
std::optional<Note> delete_note_by_message(NotesStore& store, std::string_view message_id);
void reorder_notes(NotesStore& store, const std::vector<std::string>& ids);

}  // namespace corvane
