#include "commands/screenshot/capture_image.hpp"

#include <algorithm>
#include <cstdint>

#include "common/image/codec.hpp"

namespace corvane::screenshot {
namespace {

// Good enough for a note and a fifth of the PNG's size.
constexpr int kJpegQuality = 90;

}  // namespace

std::expected<platform::ScreenImage, std::string> crop(const platform::ScreenImage& image, const CropRect& rect) {
  if (rect.x >= image.width || rect.y >= image.height)
    return std::unexpected("the selection lies outside the screenshot");
  if (rect.width == 0 || rect.height == 0) return std::unexpected("the selection is empty");
  const std::uint64_t w = std::min<std::uint64_t>(rect.width, std::uint64_t{image.width} - rect.x);
  const std::uint64_t h = std::min<std::uint64_t>(rect.height, std::uint64_t{image.height} - rect.y);
  platform::ScreenImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgb.resize(w * h * 3);
  const std::size_t stride = std::size_t{image.width} * 3;
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint8_t* from = image.rgb.data() + (rect.y + row) * stride + std::size_t{rect.x} * 3;
    std::copy(from, from + w * 3, out.rgb.data() + row * w * 3);
  }
  return out;
}

std::expected<std::string, std::string> encode_png(const platform::ScreenImage& image) {
  return image::encode_png(image);
}

std::expected<std::string, std::string> encode_jpeg(const platform::ScreenImage& image) {
  return image::encode_jpeg(image, kJpegQuality);
}

}  // namespace corvane::screenshot
