#pragma once

// File handling shared by the JSON stores of the data folder (config.json,
// notes.json): whole-file reads, setting an unreadable file aside, and the
// one way a store file is replaced.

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

// "notes.json" -> "notes.json.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Writes `bytes` to the temporary path, syncs it, renames it over `path` and
// syncs the folder, so `path` holds the old or the new text whenever the
// process dies. On failure the temporary file is removed and `path` is as it
// was. Callers serialise their saves: the temporary name is fixed.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Unix milliseconds of the wall clock; 0 before 1970.
std::int64_t now_millis();

// A random UUID of version 4, hyphenated lower-case text.
std::string new_uuid_v4();

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, so that a
// text always writes into JSON that reads back.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvane::store_file
