#include "core/notes/note_commands.hpp"

namespace corvane {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes one well-formed code point at `i`; an ill-formed byte gives
// U+FFFD, which is no white space.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xfffd;
  }
  char32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  i += len;
  return cp;
}

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

std::vector<Note> get_notes(const NotesStore& store) { return store.notes_sorted(); }

std::optional<Note> create_note(NotesStore& store, const CreateNoteArgs& args) {
  if (is_blank(args.content)) return std::nullopt;
  return store.add_note(NoteDraft{
      .title = args.title,
      .content = args.content,
      .color = args.color,
      .source = args.source,
      .source_message_id = args.source_message_id,
      .source_name = args.source_name.value_or(std::string()),
  });
}

std::optional<Note> update_note(NotesStore& store, const UpdateNoteArgs& args) {
  if (is_blank(args.content)) return std::nullopt;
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
