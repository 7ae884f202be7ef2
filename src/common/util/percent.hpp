#pragma once

// Percent-encoding of texts in URLs and header values, on Boost.URL.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::util {

// Every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) becomes
// "%XX" with upper-case digits.
std::string percent_encode(std::string_view text);
// The same, but "/" stays: the separators of a path.
std::string percent_encode_path(std::string_view text);

// Lenient decoding: a "%" not followed by two hex digits stays as it is, and
// "+" stays "+".
std::string percent_decode_lenient(std::string_view text);

struct PercentDecodeOptions {
  bool plus_as_space = false;  // form-encoded query strings
  bool refuse_nul = false;     // a NUL byte, raw or escaped, is an error
};

struct PercentDecodeError {
  enum class Kind { BadEscape, NulByte };
  Kind kind;
  std::size_t offset;  // of the "%" or the raw NUL in the input
};

// Strict decoding: the first "%" that is not followed by two hex digits, or
// with refuse_nul the first NUL, fails the whole text.
std::expected<std::string, PercentDecodeError> percent_decode(std::string_view text, PercentDecodeOptions options = {});

// application/x-www-form-urlencoded as browsers write it: a space is "+",
// letters, digits and * - . _ stay, every other byte is "%XX" (upper case).
std::string form_urlencode(std::string_view text);

}  // namespace corvane::util
