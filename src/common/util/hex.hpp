#pragma once

// Header-only, like utf8.hpp, so that the JSON writer can use it too.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits per byte.
inline void append_hex(std::string& out, unsigned char byte) {
  out.push_back(kLowerHexDigits[byte >> 4]);
  out.push_back(kLowerHexDigits[byte & 0x0F]);
}

inline std::string hex_encode(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) append_hex(out, bytes[i]);
  return out;
}

inline std::string hex_encode(std::string_view bytes) {
  return hex_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

static_assert(hex_digit_value('7') == 7 && hex_digit_value('f') == 15 && hex_digit_value('F') == 15);
static_assert(hex_digit_value('g') == -1 && hex_digit_value('/') == -1 && hex_digit_value(':') == -1);

}  // namespace corvane::util
