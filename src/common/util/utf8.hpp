#pragma once

// Header-only so that the lowest layers (the JSON writer, record readers)
// can share it without linking the utilities.

#include <cstddef>
#include <string_view>

namespace corvane::util {

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when
// none does: a stray continuation byte, a truncated sequence, an overlong
// form, a surrogate or a code point above U+10FFFF.
constexpr std::size_t utf8_sequence_length(std::string_view s, std::size_t i = 0) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

constexpr bool is_well_formed_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

static_assert(is_well_formed_utf8("\xE6\xBE\x88\xF0\x9F\x98\x80"));
static_assert(!is_well_formed_utf8("\xC0\xAF") && !is_well_formed_utf8("\xED\xA0\x80") &&
              !is_well_formed_utf8("\xF4\x90\x80\x80"));
static_assert(!is_well_formed_utf8("\xE6\xBE"));

}  // namespace corvane::util
