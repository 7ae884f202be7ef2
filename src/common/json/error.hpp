#pragma once

#include <expected>
#include <string>

namespace corvane::json {

// A reader failure: the message already follows the established wording
// ("missing field `id`", "invalid type: null, expected a string", ...).
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace corvane::json
