#pragma once

// Whole files of the data folder: reading one, moving one without replacing
// another, and setting an unreadable one aside. Replacing a file is
// write_file_atomic (atomic_file.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::util {

struct ReadError {
  bool missing = false;  // no such file: nothing to keep
  std::string message;
};

enum class FollowLinks { Yes, No };

// Writes all of `bytes` to `fd`, from its position or at `offset` (which
// leaves the position alone). Returns 0 or the errno; a write that takes
// nothing counts as a full disk.
int write_all(int fd, std::string_view bytes);
int write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path,
                                                      FollowLinks follow = FollowLinks::Yes);

// Makes the folder and its parents; an error also when a file already holds
// the name, which create_directories alone reports as success.
std::error_code make_folder(const std::filesystem::path& path);

// The data folder and its stores are this user's alone: files are made with
// this mode, folders with kPrivateFolderMode, whatever the umask.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// make_folder, with the last folder private: made so, or set so when it
// already exists.
std::error_code make_private_folder(const std::filesystem::path& path);

// Takes group's and others' permissions off every folder and file below
// `folder` (links are left alone), so that stores written by an older build
// become private too.
void make_private_tree(const std::filesystem::path& folder);

// Renames `from` to `to` unless something already has that name. Returns 0
// when `from` now has the name `to`, else the errno: EEXIST when `to` was
// taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

struct SetAsideFailure {
  std::filesystem::path tried;  // the last name tried
  int error;
};

// Renames `path` to "<name>.corrupt-<unix ms>", the next millisecond while
// the name is taken, so that no later save can replace what the user may
// still want back. Returns the new path.
std::expected<std::filesystem::path, SetAsideFailure> set_aside_corrupt(const std::filesystem::path& path);

// set_aside_corrupt, and one "[corvane] " line to stderr naming `why` and
// `outcome` (what the store starts with). Returns the new path, or none when
// the file could not be moved.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path, std::string_view why,
                                                          std::string_view outcome);

}  // namespace corvane::util
