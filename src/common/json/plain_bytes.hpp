#pragma once

// The bytes a JSON string holds as they are, shared by the writer and the
// reader: anything but a control character, a quote, a backslash or a byte
// above 0x7F (which needs its UTF-8 checked).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::json {

constexpr bool is_plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Eight at a time while they last, then one by one.
inline std::size_t plain_prefix(std::string_view s) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, s.data() + i, sizeof v);
    const bool below_space = ((v - 0x20 * ones) & ~v & highs) != 0;
    if ((v & highs) != 0 || below_space || has_zero(v ^ ('"' * ones)) || has_zero(v ^ ('\\' * ones))) break;
  }
  while (i < s.size() && is_plain_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace corvane::json
