#pragma once

// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and
// "=" padding. The decoder is strict so that one byte sequence has exactly one
// accepted text: padding present and no longer than needed, no white space,
// no other alphabet, and the unused low bits of the last symbol zero.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

enum class Base64Fault {
  Length,        // not a multiple of four symbols
  Symbol,        // a byte outside the alphabet (white space, "-", "_", ...)
  Padding,       // "=" before the end, or more of it than the data needs
  TrailingBits,  // the last symbol carries bits that encode nothing
};

struct Base64Error {
  Base64Fault fault;
  std::size_t offset;  // byte offset of the offending symbol (the length for Length)

  std::string message() const;
  bool operator==(const Base64Error&) const = default;
};

std::string base64_encode(std::string_view bytes);
std::expected<std::string, Base64Error> base64_decode(std::string_view text);

}  // namespace corvane
