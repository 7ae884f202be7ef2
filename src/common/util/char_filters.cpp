/*
 * Rewrites or checks text one character at a time against a fixed set per kind of name. The
 * sanitize functions and replace_reserved_file_chars differ only in the test they hand to
 * replace_unless, which does the decoding and the copying. Some tests list what is refused, others
 * what is kept.
 */
#include "common/util/char_filters.hpp"

#include "common/util/text.hpp"

namespace corvane::util {

namespace {

bool is_ascii_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Copies the characters `keep` accepts and writes one "_" for each other.
template <class Keep>
std::string replace_unless(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t cp, std::string_view raw, bool valid) {
    if (!keep(cp))
      out.push_back('_');
    else if (valid)
      out.append(raw);
    else
      append_utf8(out, cp);
  });
  return out;
}

}  // namespace

bool is_reserved_file_char(char32_t cp) {
  switch (cp) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_header_safe(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Control characters stay: clean_name in file_names.cpp trims white space from this result before
// it replaces them.
std::string replace_reserved_file_chars(std::string_view text) {
  return replace_unless(text, [](char32_t c) { return !is_reserved_file_char(c); });
}

std::string sanitize_dropped_file_name(std::string_view text) {
  return replace_unless(text, [](char32_t c) { return !is_reserved_file_char(c) && !is_control_char(c); });
}

std::string sanitize_remote_file_name(std::string_view text) { return sanitize_dropped_file_name(text); }

std::string sanitize_registry_key_name(std::string_view text) {
  return replace_unless(text, [](char32_t c) { return c != U'"' && c != U'/' && c != U'\\'; });
}

// An allow-list also turns U+FFFD into "_", while the reserved-character filters keep it.
std::string sanitize_token(std::string_view text) {
  return replace_unless(text, [](char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; });
}

std::string sanitize_download_label(std::string_view text) {
  return replace_unless(text, [](char32_t c) {
    return is_ascii_alnum(c) || c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.' || c == U'_';
  });
}

std::string sanitize_upload_id(std::string_view text) {
  return replace_unless(text, [](char32_t c) { return is_ascii_alnum(c) || c == U'-'; });
}

// Works on bytes: those of a multi-byte character are all above 0x7F, so "é7" gives "7".
std::string ascii_alnum_only(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_ascii_alnum(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

}  // namespace corvane::util
