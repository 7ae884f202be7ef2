#pragma once

// Decoding and encoding of still pictures as plain rows of RGB bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::image {

// Rows of R, G, B bytes, top row first, no padding.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// A size the encoders can take and a buffer that holds exactly that many
// pixels.
bool well_formed(const RgbImage& image);

// A PNG or JPEG (nothing else: less decoder for untrusted bytes), refused
// when either side is over max_side.
std::expected<RgbImage, std::string> decode(std::string_view bytes, std::uint32_t max_side);

// Lossless; fast rather than small.
std::expected<std::string, std::string> encode_png(const RgbImage& image);
// quality 1..100
std::expected<std::string, std::string> encode_jpeg(const RgbImage& image, int quality);

// Scaled to width × height (both at least 1).
std::expected<RgbImage, std::string> resize(const RgbImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace corvane::image
