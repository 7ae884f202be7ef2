/*
 * Turns a copied URI list into local paths: each line loses its trailing CR and NUL bytes, and
 * local_path then decodes it or drops it.
 */
#include <optional>

#include "common/util/list_ops.hpp"
#include "common/util/percent.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"

namespace corvane::platform {

namespace {

std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;  // another machine's file
  std::string_view encoded = uri.substr(slash);
  // A raw ? or # would start a query or a fragment; in a file name they arrive as %3F and %23,
  // which pass.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto path = util::percent_decode(encoded, {.refuse_nul = true});
  if (!path) return std::nullopt;
  return std::move(*path);
}

}  // namespace

std::vector<std::string> local_paths_of_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view line : util::text_lines(text)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line == "copy" || line == "cut") continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace corvane::platform
