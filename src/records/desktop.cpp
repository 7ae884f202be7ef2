/*
 * Writes desktop events and command results as JSON and reads back only the crop rectangle, all by
 * the header's field tables.
 */
#include "records/desktop.hpp"

namespace corvane {

std::string hover_rect_to_json(const std::optional<HoverRect>& r) { return json::to_json(r, 64); }

std::string external_drop_to_json(const ExternalDrop& d) { return json::to_json(d, 64 + d.paths.size() * 64); }

// The test of s comes first because an empty optional has no paths to count: nothing pending gives
// 64, three paths give 64 + 3 * 64 = 256.
std::string pending_context_share_to_json(const std::optional<PendingContextShare>& s) {
  return json::to_json(s, 64 + (s ? s->paths.size() * 64 : 0));
}

std::string context_share_sent_to_json(const ContextShareSent& s) { return json::to_json(s, 96 + s.paths.size() * 64); }

std::string inspected_files_to_json(const std::vector<InspectedFile>& items) {
  return json::to_json(items, 2 + items.size() * 128);
}

std::string screenshot_result_to_json(const ScreenshotResult& r) { return json::to_json(r, 96); }

std::string screenshot_result_to_json(const std::optional<ScreenshotResult>& r) { return json::to_json(r, 96); }

// Both overloads set from_value, so a rectangle is held to the same rules whether it comes as a
// node or as text.
json::Result<CropRect> read_crop_rect(json::Node value) {
  return json::read_node<CropRect>(value, {.from_value = true});
}

json::Result<CropRect> read_crop_rect(std::string_view value_text) {
  return json::read<CropRect>(value_text, {.from_value = true});
}

}  // namespace corvane
