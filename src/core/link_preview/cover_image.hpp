#pragma once

// A fetched cover picture made small enough to travel inside the preview:
// decoded, scaled down and encoded again as a JPEG data URL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::link_preview {

// Covers larger than this are not decoded at all.
inline constexpr std::size_t kMaxCoverBytes = 4 * 1024 * 1024;
// Pictures with more pixels than this on a side are refused before decoding.
inline constexpr int kMaxCoverSourceSide = 8192;
// The longer side of the re-encoded cover.
inline constexpr int kCoverSide = 480;

// "data:image/jpeg;base64,..." for a JPEG, PNG or WebP picture; nullopt for
// anything that is not one of them.
std::optional<std::string> cover_data_url(std::string_view bytes);

}  // namespace corvane::link_preview
