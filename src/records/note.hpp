#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// One note of the notebook, as notes.json and the note commands carry it.
struct Note {
  std::string id;
  std::string title;
  std::string content;           // plain text, or HTML for rich notes
  std::string original_content;  // the body at creation; edits never change it
  std::string color;
  std::int64_t sort_index = 0;
  std::string source = "manual";  // "manual", "screenshot" or what the front end passes
  std::string source_name;
  std::optional<std::string> source_message_id;
  std::int64_t created_at = 0;  // 0: unknown, filled in by the store

  bool operator==(const Note&) const = default;
};

void write_note(const Note& n, std::string& out);
std::string note_to_json(const Note& n);
// A command result that may have no note: the note or null.
std::string optional_note_to_json(const std::optional<Note>& n);
json::Result<Note> read_note(std::string_view text);
// notes.json as a whole; one failing element fails the list.
json::Result<std::vector<Note>> read_note_list(std::string_view text);
void write_note_list(const std::vector<Note>& list, std::string& out);
std::string note_list_to_json(const std::vector<Note>& list);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::Note> {
  using M = corvane::Note;
  static constexpr std::string_view name = "Note";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      defaulted("title", &M::title),
      required("content", &M::content),
      defaulted("originalContent", &M::original_content),
      defaulted("color", &M::color),
      defaulted("sortIndex", &M::sort_index),
      defaulted(
          "source", &M::source, +[] { return std::string("manual"); }),
      defaulted("sourceName", &M::source_name),
      optional("sourceMessageId", &M::source_message_id).trailing(),
      defaulted("createdAt", &M::created_at),
  };
};
