#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace corvane::shell {

// The front end, embedded at build time.
struct Asset {
  std::string_view path;  // URL path, beginning with "/"
  std::span<const unsigned char> bytes;
};

const Asset* find_asset(std::string_view path);
std::span<const Asset> all_assets();

}  // namespace corvane::shell
