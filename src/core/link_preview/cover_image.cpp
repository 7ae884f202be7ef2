#include "core/link_preview/cover_image.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "records/base64.hpp"

// Only the formats covers come in: less decoder for untrusted bytes.
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace corvane::link_preview {
namespace {

constexpr int kJpegQuality = 80;
constexpr int kChannels = 3;

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

bool sane(int w, int h) { return w > 0 && h > 0 && w <= kMaxCoverSourceSide && h <= kMaxCoverSourceSide; }

std::optional<Rgb> decode(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<int>(bytes.size());
  Rgb out;
  int w = 0;
  int h = 0;
  if (WebPGetInfo(data, bytes.size(), &w, &h)) {
    if (!sane(w, h)) return std::nullopt;
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> px(WebPDecodeRGB(data, bytes.size(), &w, &h), &WebPFree);
    if (!px) return std::nullopt;
    out.pixels.assign(px.get(), px.get() + static_cast<std::size_t>(w) * h * kChannels);
  } else {
    int n = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &n) || !sane(w, h)) return std::nullopt;
    std::unique_ptr<unsigned char, decltype(&stbi_image_free)> px(
        stbi_load_from_memory(data, size, &w, &h, &n, kChannels), &stbi_image_free);
    if (!px) return std::nullopt;
    out.pixels.assign(px.get(), px.get() + static_cast<std::size_t>(w) * h * kChannels);
  }
  out.width = w;
  out.height = h;
  return out;
}

void append_bytes(void* user, void* data, int size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::optional<std::string> cover_data_url(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxCoverBytes) return std::nullopt;
  auto image = decode(bytes);
  if (!image) return std::nullopt;
  const int longer = std::max(image->width, image->height);
  if (longer > kCoverSide) {
    const int w = std::max(1, static_cast<int>(static_cast<long long>(image->width) * kCoverSide / longer));
    const int h = std::max(1, static_cast<int>(static_cast<long long>(image->height) * kCoverSide / longer));
    std::vector<unsigned char> scaled(static_cast<std::size_t>(w) * h * kChannels);
    if (!stbir_resize_uint8(image->pixels.data(), image->width, image->height, 0, scaled.data(), w, h, 0, kChannels)) {
      return std::nullopt;
    }
    image->pixels = std::move(scaled);
    image->width = w;
    image->height = h;
  }
  std::string jpeg;
  if (!stbi_write_jpg_to_func(&append_bytes, &jpeg, image->width, image->height, kChannels, image->pixels.data(),
                              kJpegQuality)) {
    return std::nullopt;
  }
  return "data:image/jpeg;base64," + base64_encode(jpeg);
}

}  // namespace corvane::link_preview
