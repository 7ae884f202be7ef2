#pragma once

// Header-only so that the lowest layers (the JSON writer, record readers)
// can share it without linking the utilities.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One code point read from UTF-8. A malformed sequence (a stray continuation
// byte, a truncated sequence, an overlong form, a surrogate or a code point
// above U+10FFFF) reads as U+FFFD and spans its maximal valid prefix (at
// least one byte), so every byte of the input is consumed exactly once.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

constexpr DecodedChar decode_utf8_at(std::string_view s, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + len;
    if (i >= s.size()) return {kReplacementChar, len, false};
    const unsigned char b = byte(i);
    const bool ok = k == 0 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return {kReplacementChar, len, false};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when
// none does.
constexpr std::size_t utf8_sequence_length(std::string_view s, std::size_t i = 0) noexcept {
  const DecodedChar d = decode_utf8_at(s, i);
  return d.valid ? d.length : 0;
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
static_assert(decode_utf8_at("\xE6\xBE\x88", 0).code_point == U'\u6f88');

// Appends `cp` as UTF-8; a surrogate or a value above U+10FFFF as U+FFFD.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvane::util
