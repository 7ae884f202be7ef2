#pragma once

// The pixels of a capture: the part a selection names, and its encodings.

#include <expected>
#include <string>

#include "platform/screenshot.hpp"
#include "records/desktop.hpp"

namespace corvane::screenshot {

// The part of `image` under `rect`: a rectangle that runs over the right or
// bottom edge is cut at it; one that starts outside the image or has no area
// is refused with the reason.
std::expected<platform::ScreenImage, std::string> crop(const platform::ScreenImage& image, const CropRect& rect);

// Lossless, for what goes to a peer and what the overlay shows.
std::expected<std::string, std::string> encode_png(const platform::ScreenImage& image);
std::expected<std::string, std::string> encode_jpeg(const platform::ScreenImage& image);

}  // namespace corvane::screenshot
