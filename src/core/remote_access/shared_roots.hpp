#pragma once

// The file-system side of sharing folders: a chosen folder becomes a
// canonical root, a visitor's path is matched against the roots component by
// component, and a folder is read into entries in the listing order (folders
// first, then by lower-cased name). Nothing here holds state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/remote.hpp"

namespace corvane::remote_access {

// One folder listing holds at most this many entries: the answer of a huge
// folder stays a few tens of MiB instead of growing without bound.
inline constexpr std::size_t kMaxListingEntries = 250'000;
// A listing answer is at most this long as JSON, and the visitor accepts one
// that long: 100,000 entries with names of 255 bytes in a folder whose path
// is 300 bytes long still fit (about 890 bytes an entry).
inline constexpr std::size_t kMaxListingAnswerBytes = 96 * 1024 * 1024;
// Longer path texts from a visitor are refused before they reach the disk.
inline constexpr std::size_t kMaxRequestedPathBytes = 64 * 1024;

// The path as text (U+FFFD for bytes that are not UTF-8).
std::string display_path_string(const std::filesystem::path& path);

// Trimmed, absolute, canonical, and an existing folder.
std::optional<std::filesystem::path> resolve_shared_root(std::string_view text);

// Sorted, without repeats, without a root inside another.
std::vector<std::filesystem::path> normalize_shared_roots(std::vector<std::filesystem::path> roots);

// `path` equals `root` or lies below it, component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);
bool within_any_root(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

enum class PathCheck {
  Inside,   // exists, canonical, under a root
  Missing,  // would lie under a live root but does not exist (any more)
  Outside,  // relative, holds NUL, too long, or resolves outside every root
};
struct ResolvedPath {
  PathCheck check = PathCheck::Outside;
  std::filesystem::path path;  // canonical when Inside
};
// The requested text untrimmed. Symbolic links are resolved before the
// comparison, so a link cannot lead out of a root.
ResolvedPath path_within_roots(const std::vector<std::filesystem::path>& roots, std::string_view requested);

// The entry of an existing folder (links followed), named by its whole
// display path without trailing separators ("/" keeps its name).
std::optional<RemoteEntry> folder_entry_for_path(const std::filesystem::path& path);

// "/", the home folder and the mounted volumes of /proc/self/mountinfo,
// without repeats and without the kernel's own file systems.
std::vector<RemoteEntry> drive_roots(const std::filesystem::path& home, std::string_view mountinfo);
std::vector<RemoteEntry> drive_roots();

// One folder level, links left out, in the listing order; empty when the
// folder cannot be read. A folder of more than `max_entries` gives the first
// of them in that order; `left_out` receives how many were not listed.
std::vector<RemoteEntry> list_folder_entries(const std::filesystem::path& folder, std::size_t* left_out = nullptr,
                                             std::size_t max_entries = kMaxListingEntries);

// Folders first, then by the Unicode lower-case name as bytes; stable.
void sort_listing(std::vector<RemoteEntry>& entries);

}  // namespace corvane::remote_access
