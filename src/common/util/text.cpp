/*
 * Cleans, trims and cuts text that may hold malformed UTF-8. The functions that look at whole
 * characters step through decode_utf8_at, directly or by for_each_char, which consumes at least
 * one byte each time, so bad input cannot stall a loop. The trimming and prefix functions return
 * views into their argument, whose bytes must outlive the result; the other text functions return
 * new strings.
 */
#include "common/util/text.hpp"

#include <algorithm>

#include "common/util/utf8.hpp"

namespace corvane::util {

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view s) { return is_well_formed_utf8(s); }

std::string lossy_utf8(std::string_view bytes) {
  // Almost every text is already well formed: one check, one copy.
  if (is_well_formed_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a first guess: a lone bad byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(bytes.size());
  for_each_char(bytes, [&](char32_t cp, std::string_view raw, bool valid) {
    if (valid)
      out.append(raw);
    else
      append_utf8(out, cp);
  });
  return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space_end(std::string_view s) {
  // `keep` is the end of the last character that is not white space. "a b  " ends with keep = 3;
  // all-blank text leaves 0, an empty view.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    DecodedChar d = decode_utf8_at(s, i);
    i += d.length;
    if (!is_unicode_white_space(d.code_point)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    DecodedChar d = decode_utf8_at(s, start);
    if (!is_unicode_white_space(d.code_point)) break;
    start += d.length;
  }
  return trim_white_space_end(s.substr(start));
}

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C;
}

std::string without_bidi_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp, std::string_view raw, bool valid) {
    if (!valid || !is_bidi_control(cp)) out.append(raw);
  });
  return out;
}

std::string single_line(std::string_view s) {
  std::string out(s);
  // Each break is replaced on its own, so "\r\n" becomes two spaces and the length stays the same.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[n] is the first byte cut off; while it is a continuation byte, the cut would split a
  // character. For the bytes C3 A9 and a limit of 1, n goes from 1 to 0 and the result is empty.
  std::size_t n = max_bytes;
  while (n > 0 && is_cont(static_cast<unsigned char>(s[n]))) --n;
  return s.substr(0, n);
}

}  // namespace corvane::util
