#pragma once

// Folder listings of remote access and the selection the remote explorer
// hands to the commands that fetch several items.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// One file or folder of a listing.
struct RemoteEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;     // 0 for a folder
  std::int64_t modified = 0;  // 0 before 1970

  bool operator==(const RemoteEntry&) const = default;
};

// The content of one folder, in the order the listing side produced it.
struct RemoteListing {
  std::string path;
  std::vector<RemoteEntry> entries;

  bool operator==(const RemoteListing&) const = default;
};

// One item selected in the remote explorer; read only.
struct RemoteSelectionItem {
  std::string path;
  std::string name;
  bool is_dir = false;

  bool operator==(const RemoteSelectionItem&) const = default;
};

// Compact forms: the listing route's answer and the command results.
std::string remote_entry_to_json(const RemoteEntry& e);
std::string remote_listing_to_json(const RemoteListing& l);
void write_remote_listing(const RemoteListing& l, std::string& out);
std::string remote_entry_list_to_json(const std::vector<RemoteEntry>& entries);

// Reads the owner's listing answer: a listing, or else a bare array of entries
// taken as the content of `requested_path`. When both fail, the error is that
// of the form the body's top level looks like.
json::Result<RemoteListing> read_remote_listing(std::string_view body, std::string_view requested_path);

// Reads the command argument `items`, a JSON value: an array of items, each an
// object or an array of exactly three values.
json::Result<std::vector<RemoteSelectionItem>> read_remote_selection(json::Node items);
json::Result<std::vector<RemoteSelectionItem>> read_remote_selection(std::string_view items_json);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::RemoteEntry> {
  using M = corvane::RemoteEntry;
  static constexpr std::string_view name = "RemoteEntry";
  static constexpr auto fields = std::tuple{
      defaulted("name", &M::name), defaulted("path", &M::path),         defaulted("isDir", &M::is_dir),
      defaulted("size", &M::size), defaulted("modified", &M::modified),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::RemoteListing> {
  using M = corvane::RemoteListing;
  static constexpr std::string_view name = "RemoteListing";
  static constexpr auto fields = std::tuple{
      defaulted("path", &M::path),
      defaulted("entries", &M::entries),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::RemoteSelectionItem> {
  using M = corvane::RemoteSelectionItem;
  static constexpr std::string_view name = "RemoteSelectionItem";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("name", &M::name),
      required("isDir", &M::is_dir),
  };
};
