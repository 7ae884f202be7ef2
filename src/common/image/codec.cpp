/*
 * Converts between compressed pictures and packed RGB bytes with the stb libraries, which are
 * compiled into this translation unit as static functions. decode checks the dimensions in the
 * header before it unpacks pixels. The encoders and resize call well_formed first, because stb
 * takes sizes as int and reads the buffer without knowing its length. Failures come back as text
 * in the std::expected.
 */
#include "common/image/codec.hpp"

#include <limits>
#include <memory>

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

namespace corvane::image {
namespace {

constexpr int kChannels = 3;
// Screens are mostly flat colour: level 1 packs them nearly as well as 8 in
// a fraction of the time.
constexpr int kPngCompression = 1;

// The stb writers may call this several times for one picture. ctx is the std::string passed
// beside the callback, and the pieces are joined in the order they arrive.
void append_bytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

// Dividing the limit instead of multiplying the sides avoids overflow. With height 20000,
// 2147483647 / 3 / 20000 allows a width up to 35791. The zero tests come first and guard the
// division.
bool well_formed(const RgbImage& image) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  return image.width > 0 && image.height > 0 && image.width <= kMax / kChannels / image.height &&
         image.rgb.size() == std::size_t{image.width} * image.height * kChannels;
}

std::expected<RgbImage, std::string> decode(std::string_view bytes, std::uint32_t max_side) {
  if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int>::max()))
    return std::unexpected("the picture is empty or too large");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<int>(bytes.size());
  int w = 0, h = 0, n = 0;
  // This reads just the header, so an oversized picture is refused before memory is allocated for
  // its pixels.
  if (!stbi_info_from_memory(data, size, &w, &h, &n)) return std::unexpected("the picture is not a PNG or JPEG");
  if (w <= 0 || h <= 0 || std::uint32_t(w) > max_side || std::uint32_t(h) > max_side)
    return std::unexpected("the picture has no usable size");
  // Asking for kChannels makes stb expand grey to RGB and drop alpha, so the copy below can count
  // three bytes a pixel whatever the file holds; n still receives the file's own channel count.
  std::unique_ptr<unsigned char, decltype(&stbi_image_free)> px(
      stbi_load_from_memory(data, size, &w, &h, &n, kChannels), &stbi_image_free);
  if (!px) return std::unexpected("the picture cannot be decoded");
  RgbImage out{std::uint32_t(w), std::uint32_t(h), {}};
  out.rgb.assign(px.get(), px.get() + std::size_t(w) * std::size_t(h) * kChannels);
  return out;
}

std::expected<std::string, std::string> encode_png(const RgbImage& image) {
  if (!well_formed(image)) return std::unexpected("the picture has no usable size");
  std::string png;
  // Set once: the encoder reads it as a global.
  static const bool level_set = (stbi_write_png_compression_level = kPngCompression, true);
  (void)level_set;
  if (!stbi_write_png_to_func(&append_bytes, &png, int(image.width), int(image.height), kChannels, image.rgb.data(),
                              int(image.width) * kChannels))
    return std::unexpected("the PNG encoder failed");
  return png;
}

std::expected<std::string, std::string> encode_jpeg(const RgbImage& image, int quality) {
  if (!well_formed(image)) return std::unexpected("the picture has no usable size");
  std::string jpeg;
  if (!stbi_write_jpg_to_func(&append_bytes, &jpeg, int(image.width), int(image.height), kChannels, image.rgb.data(),
                              quality))
    return std::unexpected("the JPEG encoder failed");
  return jpeg;
}

std::expected<RgbImage, std::string> resize(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  RgbImage out{width, height, {}};
  // The target gets the same bound as well_formed applies, and height == 0 is ruled out before it
  // is used as a divisor.
  if (!well_formed(image) || width == 0 || height == 0 ||
      width > std::uint32_t(std::numeric_limits<int>::max()) / kChannels / height)
    return std::unexpected("the picture has no usable size");
  out.rgb.resize(std::size_t(width) * height * kChannels);
  // A stride of 0 tells stb that the rows are packed without padding.
  if (!stbir_resize_uint8(image.rgb.data(), int(image.width), int(image.height), 0, out.rgb.data(), int(width),
                          int(height), 0, kChannels))
    return std::unexpected("the picture cannot be scaled");
  return out;
}

}  // namespace corvane::image
