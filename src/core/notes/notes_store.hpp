#pragma once

// The notebook: every note in one list in memory, written whole to
// notes.json after every change. The list is kept in the order notes were
// appended; readers get it sorted into note order, ascending by
// (sortIndex, createdAt).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/note.hpp"

namespace corvane {

inline constexpr std::string_view kNotesFileName = "notes.json";

// What a new note is made from; the store adds id, sortIndex, createdAt and
// originalContent.
struct NoteDraft {
  std::string title;
  std::string content;
  std::string color;
  std::string source;
  std::optional<std::string> source_message_id;
  std::string source_name;
};

// Stable sort into note order.
void sort_into_note_order(std::vector<Note>& notes);

class NotesStore {
 public:
  // `notes` is taken as the list, in the order given.
  NotesStore(std::filesystem::path file_path, std::vector<Note> notes);

  NotesStore(const NotesStore&) = delete;
  NotesStore& operator=(const NotesStore&) = delete;

  // Copies of all notes, in note order.
  std::vector<Note> notes_sorted() const;

  // A draft whose source message already has a note gives a copy of that
  // note and stores nothing; otherwise the new note comes last in note order.
  Note add_note(const NoteDraft& draft);
  // Replaces title and content, and the colour only when one is given.
  std::optional<Note> update_note_content(std::string_view id, std::string title, std::string content,
                                          std::optional<std::string> color);
  std::optional<Note> change_note_color(std::string_view id, std::string color);
  std::optional<Note> remove_note(std::string_view id);
  std::optional<Note> remove_note_by_source_message(std::string_view message_id);
  // The named notes first, in the order given; every other note after them
  // in its previous order; sortIndex renumbered from 0.
  void reorder_notes_in_store(const std::vector<std::string>& ids);
  // An import: the notebook becomes `notes`. True when notes.json holds it.
  bool replace_notes(std::vector<Note> notes);

  const std::filesystem::path& file_path() const { return file_path_; }

 private:
  friend std::unique_ptr<NotesStore> load_notes_store(const std::filesystem::path& file_path);

  // Writes the whole list; the caller holds mutex_, which makes this the one
  // save path, so two saves never race on the file. A failure is silent: the
  // list in memory stays authoritative.
  bool save_notes_file() const;

  std::filesystem::path file_path_;
  mutable std::mutex mutex_;  // guards every read, change and save of note_list_
  std::vector<Note> note_list_;
};

// Reads notes.json into note order with sortIndex 0, 1, 2, … and a creation
// time on every note, saving at once when that changed anything. A file that
// cannot be read or parsed is set aside as "notes.json.corrupt-<unix ms>" and
// the notebook starts empty.
std::unique_ptr<NotesStore> load_notes_store(const std::filesystem::path& file_path);

}  // namespace corvane
