#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/util/utf8.hpp"

namespace corvane::util {

bool is_valid_utf8(std::string_view s);

// `bytes` as UTF-8 text, malformed sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A Linux path may hold any bytes; where a path becomes a text it is read
// lossily.
std::string path_text(const std::filesystem::path& p);

// Unicode White_Space.
bool is_unicode_white_space(char32_t cp);

// `s` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// The characters that reorder the text around them (embeddings, overrides,
// isolates and the directional marks): in a peer's name they make
// "invoice\u202Etxt.exe" read as a harmless file.
bool is_bidi_control(char32_t cp);
// `s` without them; malformed bytes are kept as they are.
std::string without_bidi_controls(std::string_view s);

// `s` with its line breaks as spaces, for one line of a log.
std::string single_line(std::string_view s);

// The longest prefix of `s` (valid UTF-8) of at most `max_bytes` bytes that
// ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Calls f(code_point, raw) for each character of `s`; `raw` is the
// character's bytes, or the bytes of a malformed sequence (then code_point
// is U+FFFD).
template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    DecodedChar d = decode_utf8_at(s, i);
    f(d.code_point, s.substr(i, d.length), d.valid);
    i += d.length;
  }
}

}  // namespace corvane::util
