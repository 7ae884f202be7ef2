/*
 * Gives the notes tests a temporary folder, builders for known notes and short views of a list for
 * comparing ids and sort indexes. googletest constructs a new NotesTest for every test, so each
 * one has its own TempDir and its own notes.json.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notes/notes_store.hpp"
#include "temp_dir.hpp"

namespace corvane::testing {

// Title and content are derived from the id, so two notes with the same arguments compare equal.
// The source fields keep their defaults.
inline Note stored_note(std::string id, std::int64_t sort_index, std::int64_t created_at) {
  Note n;
  n.id = std::move(id);
  n.title = "t-" + n.id;
  n.content = "c-" + n.id;
  n.original_content = n.content;
  n.color = "#fff";
  n.sort_index = sort_index;
  n.created_at = created_at;
  return n;
}

inline std::vector<std::string> ids_of(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const Note& n : notes) out.push_back(n.id);
  return out;
}

inline std::vector<std::int64_t> sort_indexes_of(const std::vector<Note>& notes) {
  std::vector<std::int64_t> out;
  for (const Note& n : notes) out.push_back(n.sort_index);
  return out;
}

// A data folder with notes.json holding `notes` in the given order.
class NotesTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "notes.json"; }

  std::unique_ptr<NotesStore> load_with(const std::vector<Note>& notes) {
    // Going through the file means that the loading rules, such as sorting and renumbering, apply
    // to the given notes.
    write_text(file(), note_list_to_json(notes));
    return load_notes_store(file());
  }

  // The list as notes.json holds it now.
  std::vector<Note> on_disk() const {
    auto list = read_note_list(read_text(file()));
    // A list that does not read fails the test here but does not stop it, so the caller gets an
    // empty list to go on with.
    EXPECT_TRUE(list) << (list ? "" : list.error().message);
    return list ? *list : std::vector<Note>{};
  }

  TempDir dir_;
};

}  // namespace corvane::testing
