#pragma once

#include <expected>
#include <string>

namespace corvane::i18n {

// Failures of this subsystem are finished texts: a fixed Chinese lead-in and
// the underlying message, shown to the user unchanged in either language.
template <class T>
using I18nResult = std::expected<T, std::string>;

inline std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace corvane::i18n
