#pragma once

// The preview of a video link: the page fetched, its metadata read, its
// cover fetched and embedded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/link_preview/page_fetch.hpp"

namespace corvane::link_preview {

struct LinkPreview {
  std::string url;
  std::string title;
  std::optional<std::string> cover;  // a data: URL
  std::optional<std::string> author;
  std::string site;
  std::optional<std::int64_t> duration_seconds;
};

// Blocks for the network: call it off the event loop. nullopt for a link
// that is not one of the sites', and when the page names nothing.
std::optional<LinkPreview> fetch_link_preview(std::string_view url,
                                              const FetchTestHooks& hooks = test_hooks_from_environment());

// {"url","title","cover","author","site","duration"}, or null.
std::string link_preview_json(const std::optional<LinkPreview>& preview);

}  // namespace corvane::link_preview
