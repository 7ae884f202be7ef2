/*
 * Writes folder listings as JSON and reads listings and remote selections back. A listing answer
 * is parsed once and then tried in two shapes, while a selection given as text is parsed and
 * passed to the overload that takes a node.
 */
#include "records/remote.hpp"

namespace corvane {

std::string remote_entry_to_json(const RemoteEntry& e) { return json::to_json(e); }

std::string remote_listing_to_json(const RemoteListing& l) { return json::to_json(l, 64 + l.entries.size() * 96); }

void write_remote_listing(const RemoteListing& l, std::string& out) { json::write(out, l); }

std::string remote_entry_list_to_json(const std::vector<RemoteEntry>& entries) {
  return json::to_json(entries, 2 + entries.size() * 96);
}

json::Result<RemoteListing> read_remote_listing(std::string_view body, std::string_view requested_path) {
  auto doc = json::Document::parse(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The listing form is tried first and keeps the path it carries; `requested_path` is used only
  // for the bare array, which has none.
  auto listing = json::read_node<RemoteListing>(doc->root());
  if (listing) return listing;
  // An owner may answer with the bare array of entries alone.
  auto entries = json::read_node<std::vector<RemoteEntry>>(doc->root());
  if (!entries) {
    if (doc->root().kind() == json::Kind::Array) return std::unexpected(std::move(entries.error()));
    return std::unexpected(std::move(listing.error()));
  }
  return RemoteListing{std::string(requested_path), std::move(*entries)};
}

json::Result<std::vector<RemoteSelectionItem>> read_remote_selection(json::Node items) {
  return json::read_node<std::vector<RemoteSelectionItem>>(items, {.from_value = true});
}

json::Result<std::vector<RemoteSelectionItem>> read_remote_selection(std::string_view items_json) {
  auto doc = json::Document::parse(items_json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The items own their strings, so the result stays valid after `doc` is destroyed on return.
  return read_remote_selection(doc->root());
}

}  // namespace corvane
