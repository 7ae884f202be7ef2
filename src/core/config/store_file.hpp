#pragma once

// File handling shared by the JSON stores of the data folder: whole-file
// reads, setting an unreadable file aside, and fresh ids. Stores replace
// their files with util::write_file_atomic.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::store_file {

struct ReadError {
  bool missing = false;  // no such file: nothing to keep
  std::string message;
};

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path);

// Renames `path` to "<name>.corrupt-<unix ms>" so that no later save can
// replace what the user may still want back, and writes one "[corvane] "
// line to stderr naming `why` and `outcome` (what the store starts with).
// Returns the new path, or none when the file could not be moved.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path, std::string_view why,
                                                          std::string_view outcome);

// A random UUID of version 4, hyphenated lower-case text.
std::string new_uuid_v4();

}  // namespace corvane::store_file
