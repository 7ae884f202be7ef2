#include "commands/screenshot/capture_image.hpp"

#include <cstdint>
#include <limits>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace corvane::screenshot {
namespace {

// Good enough for a note and a fifth of the PNG's size.
constexpr int kJpegQuality = 90;
// Screens are mostly flat colour: level 1 packs them nearly as well as 8 in
// a fraction of the time the user waits for the overlay.
constexpr int kPngCompression = 1;

void append_bytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

bool encodable(const platform::ScreenImage& image) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  return image.width > 0 && image.height > 0 && image.width <= kMax / 3 / image.height &&
         image.rgb.size() == std::size_t{image.width} * image.height * 3;
}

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
  if (!encodable(image)) return std::unexpected("the picture has no usable size");
  std::string png;
  // Set once: the encoder reads it as a global.
  static const bool level_set = (stbi_write_png_compression_level = kPngCompression, true);
  (void)level_set;
  if (!stbi_write_png_to_func(&append_bytes, &png, int(image.width), int(image.height), 3, image.rgb.data(),
                              int(image.width * 3)))
    return std::unexpected("the PNG encoder failed");
  return png;
}

std::expected<std::string, std::string> encode_jpeg(const platform::ScreenImage& image) {
  if (!encodable(image)) return std::unexpected("the picture has no usable size");
  std::string jpeg;
  if (!stbi_write_jpg_to_func(&append_bytes, &jpeg, int(image.width), int(image.height), 3, image.rgb.data(),
                              kJpegQuality))
    return std::unexpected("the JPEG encoder failed");
  return jpeg;
}

}  // namespace corvane::screenshot
