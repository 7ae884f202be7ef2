/*
 * Turns notes and lists of notes into JSON text and back through the json layer, which takes keys
 * and defaults from the field table declared with Note.
 */
#include "records/note.hpp"

namespace corvane {

void write_note(const Note& n, std::string& out) { json::write(out, n); }

std::string note_to_json(const Note& n) { return json::to_json(n, 192 + n.content.size()); }

std::string optional_note_to_json(const std::optional<Note>& n) {
  // The test keeps an empty optional from being dereferenced; 192 is then passed alone.
  return json::to_json(n, 192 + (n ? n->content.size() : 0));
}

json::Result<Note> read_note(std::string_view text) { return json::read<Note>(text); }

json::Result<std::vector<Note>> read_note_list(std::string_view text) { return json::read<std::vector<Note>>(text); }

void write_note_list(const std::vector<Note>& list, std::string& out) { json::write(out, list); }

std::string note_list_to_json(const std::vector<Note>& list) {
  std::string out;
  // Three notes reserve 2 + 3 * 256 = 770 bytes; longer ones still fit, as the string grows.
  out.reserve(2 + list.size() * 256);
  json::write(out, list);
  return out;
}

}  // namespace corvane
