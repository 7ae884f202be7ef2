#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Operations that turn a text, a folder listing or a shared collection into
// a new list of copies; each follows the rule of the one kind of list it
// serves. None reports errors and none takes locks: the caller of a copy
// holds the collection's lock for the whole copy.
namespace corvane::util {

// The lines of `text` split at "\n", without the line feeds; a final line
// feed ends the last line rather than starting an empty one.
std::vector<std::string_view> text_lines(std::string_view text);

// The paths of a file list as the clipboard query prints it: one per line,
// trimmed of white space and then of quotation marks; empty lines and lines
// with neither "\" nor "/" are left out.
std::vector<std::string> clipboard_path_lines(std::string_view text);

// Full paths of the entries of an opened listing, in listing order, without
// symbolic links; unreadable entries are skipped.
std::vector<std::filesystem::path> folder_entry_paths(std::filesystem::directory_iterator listing);

// Full paths of the entries whose extension is exactly "zip" (lower case).
std::vector<std::filesystem::path> list_zip_files(std::filesystem::directory_iterator listing);

// The components of a path as texts: "/" first when it is absolute, then one
// per name; repeated and trailing separators add nothing, "." stays only as
// the first component of a relative path, ".." stays, and a component that is
// not valid UTF-8 is left out.
std::vector<std::string> path_component_texts(const std::filesystem::path& p);

// The pieces of `text` between `separator`s, without empty pieces, "." and
// "..".
std::vector<std::string> entry_name_pieces(std::string_view text, char separator);

// The numbers of a version text split at ".", "-" and "+"; a piece that is
// empty, not all ASCII digits, or beyond 64 bits counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// Copies of the peer table's entries (peer id to PeerInfo), in the table's
// own order.
template <class Peer, class... More>
std::vector<Peer> collect_peer_list(const std::unordered_map<std::string, Peer, More...>& peers) {
  std::vector<Peer> out;
  out.reserve(peers.size());
  for (const auto& entry : peers) out.push_back(entry.second);
  return out;
}

// Copies of the in-memory translation rows (key to I18nRow), in the table's
// own order.
template <class Row, class... More>
std::vector<Row> translation_rows_snapshot(const std::unordered_map<std::string, Row, More...>& cache) {
  std::vector<Row> out;
  out.reserve(cache.size());
  for (const auto& entry : cache) out.push_back(entry.second);
  return out;
}

// Copies of the device ids of the pending trust revocations, in the set's
// own order.
template <class... More>
std::vector<std::string> pending_revocation_list(const std::unordered_set<std::string, More...>& ids) {
  return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace corvane::util
