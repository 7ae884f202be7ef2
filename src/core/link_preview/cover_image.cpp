/*
 * Turns fetched picture bytes into a small JPEG data URL. The bytes pass through a size check, a
 * decode to RGB, a downscale when the longer side exceeds the limit, and a JPEG encode; a failure
 * at any step gives nullopt. WebP is tried first through libwebp, and what it does not recognise
 * goes to the shared image codec.
 */
#include "core/link_preview/cover_image.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/image/codec.hpp"
#include "records/base64.hpp"

namespace corvane::link_preview {
namespace {

constexpr int kJpegQuality = 80;
constexpr int kChannels = 3;

bool sane(int w, int h) { return w > 0 && h > 0 && w <= kMaxCoverSourceSide && h <= kMaxCoverSourceSide; }

std::optional<image::RgbImage> decode(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0;
  int h = 0;
  // WebPGetInfo reads only the header, so an oversized picture is refused before its pixels are
  // allocated.
  if (WebPGetInfo(data, bytes.size(), &w, &h)) {
    if (!sane(w, h)) return std::nullopt;
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> px(WebPDecodeRGB(data, bytes.size(), &w, &h), &WebPFree);
    if (!px) return std::nullopt;
    image::RgbImage out{std::uint32_t(w), std::uint32_t(h), {}};
    out.rgb.assign(px.get(), px.get() + static_cast<std::size_t>(w) * h * kChannels);
    return out;
  }
  auto decoded = image::decode(bytes, kMaxCoverSourceSide);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::optional<std::string> cover_data_url(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxCoverBytes) return std::nullopt;
  auto image = decode(bytes);
  if (!image) return std::nullopt;
  const int width = static_cast<int>(image->width);
  const int height = static_cast<int>(image->height);
  const int longer = std::max(width, height);
  if (longer > kCoverSide) {
    // Both sides scale by kCoverSide / longer, rounding down: 1920x1080 becomes 480x270. A thin
    // 8192x10 would give a height of 0, so each side is held to at least 1.
    const int w = std::max(1, static_cast<int>(static_cast<long long>(width) * kCoverSide / longer));
    const int h = std::max(1, static_cast<int>(static_cast<long long>(height) * kCoverSide / longer));
    auto scaled = image::resize(*image, std::uint32_t(w), std::uint32_t(h));
    if (!scaled) return std::nullopt;
    image = std::move(*scaled);
  }
  auto jpeg = image::encode_jpeg(*image, kJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

}  // namespace corvane::link_preview
