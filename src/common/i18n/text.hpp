#pragma once

#include <string>
#include <string_view>

namespace corvane::i18n {

// `s` without the Unicode white space (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// at either end. Keys and blank checks use this, so an ideographic space
// counts as blank like an ASCII one.
std::string_view trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view s);

// Full Unicode lower-casing (root locale); the sort key of the editor's list.
std::string to_lower_unicode(std::string_view s);

}  // namespace corvane::i18n
