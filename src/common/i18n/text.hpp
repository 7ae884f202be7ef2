#pragma once

#include <string>
#include <string_view>

namespace corvane::i18n {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing (root locale); the sort key of the editor's list.
std::string to_lower_unicode(std::string_view s);

}  // namespace corvane::i18n
