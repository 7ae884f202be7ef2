#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// The window under the cursor while the screenshot overlay is open, relative
// to the current capture; x and y may be negative.
struct HoverRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const HoverRect&) const = default;
};

// Payload of "external-drop": the regular files of a drop, folders expanded.
struct ExternalDrop {
  std::vector<std::string> paths;
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const ExternalDrop&) const = default;
};

// A share from the file manager's menu that the front end has not taken yet;
// no peer_id means the front end asks the user for a device.
struct PendingContextShare {
  std::optional<std::string> peer_id;
  std::vector<std::string> paths;

  bool operator==(const PendingContextShare&) const = default;
};

// Payload of "context-share-sent".
struct ContextShareSent {
  std::string peer_id;
  std::string nickname;
  std::vector<std::string> paths;

  bool operator==(const ContextShareSent&) const = default;
};

// One item of the result of inspect_files.
struct InspectedFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool exists = false;

  bool operator==(const InspectedFile&) const = default;
};

// A screenshot selection in pixels of the capture.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const CropRect&) const = default;
};

// A screen capture held for the overlay.
struct ScreenshotResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ScreenshotResult&) const = default;
};

// Payload of "screenshot-hover": null when no window is under the cursor.
std::string hover_rect_to_json(const std::optional<HoverRect>& r);
std::string external_drop_to_json(const ExternalDrop& d);
// Result of take_pending_share: null when nothing is pending.
std::string pending_context_share_to_json(const std::optional<PendingContextShare>& s);
std::string context_share_sent_to_json(const ContextShareSent& s);
// Result of inspect_files: one item per given path, "[]" for none.
std::string inspected_files_to_json(const std::vector<InspectedFile>& items);
// Result of start_screenshot and payload of "screenshot-refresh".
std::string screenshot_result_to_json(const ScreenshotResult& r);
// Result of screenshot_capture: null when no capture is held.
std::string screenshot_result_to_json(const std::optional<ScreenshotResult>& r);

// The argument `rect` of finish_screenshot and favorite_screenshot. It arrives
// as a JSON value, so an over-long array is an invalid length.
json::Result<CropRect> read_crop_rect(json::Node value);
json::Result<CropRect> read_crop_rect(std::string_view value_text);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::HoverRect> {
  using M = corvane::HoverRect;
  static constexpr std::string_view name = "HoverRect";
  static constexpr auto fields = std::tuple{
      required("x", &M::x),
      required("y", &M::y),
      required("width", &M::width),
      required("height", &M::height),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ExternalDrop> {
  using M = corvane::ExternalDrop;
  static constexpr std::string_view name = "ExternalDrop";
  static constexpr auto fields = std::tuple{
      required("paths", &M::paths),
      required("x", &M::x),
      required("y", &M::y),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PendingContextShare> {
  using M = corvane::PendingContextShare;
  static constexpr std::string_view name = "PendingContextShare";
  static constexpr auto fields = std::tuple{
      optional("peerId", &M::peer_id),
      required("paths", &M::paths),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ContextShareSent> {
  using M = corvane::ContextShareSent;
  static constexpr std::string_view name = "ContextShareSent";
  static constexpr auto fields = std::tuple{
      required("peerId", &M::peer_id),
      required("nickname", &M::nickname),
      required("paths", &M::paths),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::InspectedFile> {
  using M = corvane::InspectedFile;
  static constexpr std::string_view name = "InspectedFile";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("name", &M::name),
      required("size", &M::size),
      required("exists", &M::exists),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::CropRect> {
  using M = corvane::CropRect;
  static constexpr std::string_view name = "CropRect";
  static constexpr auto fields = std::tuple{
      required("x", &M::x),
      required("y", &M::y),
      required("width", &M::width),
      required("height", &M::height),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ScreenshotResult> {
  using M = corvane::ScreenshotResult;
  static constexpr std::string_view name = "ScreenshotResult";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("width", &M::width),
      required("height", &M::height),
  };
};
