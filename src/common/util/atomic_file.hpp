#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::util {

// Replaces the file at `path` with `bytes` so that a reader, or the next
// start after a crash, sees either the old content or the new one, never a
// part: the bytes go to a temporary file in the same folder ("<stem>.<random>
// .<ext>.tmp"), which is synced and renamed over `path`; then the folder is
// synced so the rename itself is durable. A new file gets kPrivateFileMode
// (files.hpp), an existing file keeps its permission bits. On failure the
// temporary file is removed and `path` is untouched.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// A temporary file of write_file_atomic by its name: what a crash between
// creating and renaming it leaves behind.
bool is_atomic_write_leftover(std::string_view name);
// Removes those leftovers (regular files only) directly inside `folder`; for
// the start, before anything writes there.
void remove_atomic_write_leftovers(const std::filesystem::path& folder);

// Makes the folder's entries durable (a file made or renamed in it); 0, else the errno.
int sync_folder(const std::filesystem::path& folder);

}  // namespace corvane::util
