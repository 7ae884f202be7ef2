/*
 * Builds the preview of a video link and writes it as JSON. The link's host must belong to a known
 * site before anything is fetched; then the page is fetched, its metadata read and its cover
 * fetched and embedded. Failing to get the page or its metadata ends in nullopt, while a failed
 * cover only leaves that field empty.
 */
#include "core/link_preview/link_preview.hpp"

#include <nlohmann/json.hpp>

#include "core/link_preview/cover_image.hpp"
#include "core/link_preview/link_rules.hpp"
#include "core/link_preview/page_metadata.hpp"

namespace corvane::link_preview {
namespace {

constexpr FetchLimits kPageLimits{.max_bytes = kMaxPageBytes, .timeout = std::chrono::milliseconds{12'000}};
constexpr FetchLimits kCoverLimits{.max_bytes = kMaxCoverBytes, .timeout = std::chrono::milliseconds{8'000}};

}  // namespace

std::optional<LinkPreview> fetch_link_preview(std::string_view url, const FetchTestHooks& hooks) {
  const auto site = video_site_of_url(url);
  if (!site) return std::nullopt;
  const auto page = fetch_https(
      url, kPageLimits, [](std::string_view u) { return video_site_of_url(u).has_value(); }, hooks);
  if (!page) return std::nullopt;
  // A page cut short is still read here, whereas a cut cover is dropped below.
  const auto meta = read_page_metadata(page->body);
  if (!meta) return std::nullopt;

  LinkPreview out{.url = std::string(url), .title = meta->title, .site = std::string(site_name(*site))};
  if (!meta->author.empty()) out.author = meta->author;
  // Zero or less counts as unknown and becomes null in the JSON.
  if (meta->duration_seconds > 0) out.duration_seconds = meta->duration_seconds;
  if (!meta->cover_url.empty()) {
    // A card without its picture is still a card.
    if (auto cover = fetch_https(meta->cover_url, kCoverLimits, &is_cover_url, hooks); cover && !cover->cut) {
      out.cover = cover_data_url(cover->body);
    }
  }
  return out;
}

std::string link_preview_json(const std::optional<LinkPreview>& preview) {
  if (!preview) return "null";
  nlohmann::ordered_json j;
  j["url"] = preview->url;
  j["title"] = preview->title;
  // Missing values are written as null, so the six keys are present in every object.
  j["cover"] = preview->cover ? nlohmann::ordered_json(*preview->cover) : nullptr;
  j["author"] = preview->author ? nlohmann::ordered_json(*preview->author) : nullptr;
  j["site"] = preview->site;
  j["duration"] = preview->duration_seconds ? nlohmann::ordered_json(*preview->duration_seconds) : nullptr;
  // Page text may hold invalid UTF-8; the replace handler substitutes it where the default one
  // would make dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::link_preview
