#pragma once

// What a video page says about itself: title, author, duration and cover,
// from its Open Graph tags and its embedded JSON metadata (JSON-LD), read
// with a real HTML parser rather than patterns over the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::link_preview {

struct PageMetadata {
  std::string title;
  std::string author;
  std::int64_t duration_seconds = 0;
  std::string cover_url;  // absolute https address, or empty
};

// A page is cut at this before it is parsed; the head holds what we read.
inline constexpr std::size_t kMaxPageBytes = 2 * 1024 * 1024;

// nullopt when neither its Open Graph tags nor its JSON-LD name a title:
// a page without metadata gives no card.
std::optional<PageMetadata> read_page_metadata(std::string_view html);

// Seconds of an ISO 8601 duration ("PT1H2M3S"), or of plain seconds ("95");
// 0 when it is neither.
std::int64_t parse_duration(std::string_view text);

}  // namespace corvane::link_preview
