#include "common/util/file_names.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/util/char_filters.hpp"
#include "common/util/text.hpp"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnnamedFileSeed = "Unnamed file";
constexpr std::string_view kUnknownDeviceSeed = "Unknown device";
constexpr std::size_t kDeviceCodeLength = 6;

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string_view trim_dots_end(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string replace_control_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp, std::string_view raw, bool) {
    if (is_control_char(cp))
      out.push_back('_');
    else
      out.append(raw);
  });
  return out;
}

// Keeps the extension when the name is cut, unless the extension alone is
// too long to be worth it.
std::string cap_length(std::string s) {
  if (s.size() <= kMaxFileNameBytes) return s;
  std::size_t dot = s.rfind('.');
  if (dot != std::string::npos && dot > 0 && s.size() - dot <= kMaxKeptExtensionBytes) {
    std::string_view ext = std::string_view(s).substr(dot);
    std::string_view stem = utf8_prefix(std::string_view(s).substr(0, dot), kMaxFileNameBytes - ext.size());
    return std::string(stem) + std::string(ext);
  }
  // Cutting may leave blanks or dots at the new end; trim them as at first.
  return std::string(trim_dots_end(trim_white_space_end(utf8_prefix(s, kMaxFileNameBytes))));
}

// Reserved characters replaced, white space then dots trimmed at both ends,
// control characters replaced, length capped. May come back empty.
std::string clean_name(std::string_view name) {
  std::string replaced = replace_reserved_file_chars(name);  // also makes it valid UTF-8
  std::string_view trimmed = trim_dots(trim_white_space(replaced));
  // Controls are replaced after trimming, so a tab or line break at either
  // end is trimmed as white space rather than turned into "_".
  return cap_length(replace_control_chars(trimmed));
}

// A translated fallback is user-editable text: it gets the same cleaning, and
// the built-in English text stands in when nothing is left of it.
std::string fallback_name(const TextLookup& translate, std::string_view key, std::string_view seed) {
  std::string cleaned = translate ? clean_name(translate(key)) : std::string();
  return cleaned.empty() ? std::string(seed) : cleaned;
}

// lstat, so a dangling symbolic link counts as taken: writing through it
// would create its target elsewhere. Any error counts as free.
bool is_taken(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string device_code(std::string_view device_id) {
  std::string code = ascii_alnum_only(device_id);
  if (code.size() > kDeviceCodeLength) code.erase(0, code.size() - kDeviceCodeLength);
  return code;
}

}  // namespace

fs::path strip_verbatim_prefix(const fs::path& p) {
  std::string text = path_text(p);
  if (text.size() > 3 && text.starts_with(R"(\\?\)")) return fs::path(text.substr(4));
  return p;
}

std::string safe_file_name(std::string_view name, const TextLookup& translate) {
  std::string cleaned = clean_name(name);
  if (cleaned.empty()) return fallback_name(translate, kUnnamedFileKey, kUnnamedFileSeed);
  return cleaned;
}

FileNameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numbered_file_name(std::string_view name, std::uint64_t n) {
  if (n == 0) return std::string(name);
  const FileNameParts parts = split_file_name(name);
  std::string out(parts.stem);
  out += " (" + std::to_string(n) + ")";
  out += parts.extension;
  return out;
}

fs::path unique_file_path(const fs::path& folder, std::string_view name, const TextLookup& translate) {
  std::string clean = safe_file_name(name, translate);
  fs::path candidate = folder / clean;
  for (std::uint64_t n = 1; is_taken(candidate); ++n) candidate = folder / numbered_file_name(clean, n);
  return candidate;
}

std::expected<CreatedFile, std::string> create_unique_file(const fs::path& folder, std::string_view name,
                                                           const TextLookup& translate, mode_t mode) {
  std::string clean = safe_file_name(name, translate);
  fs::path candidate = folder / clean;
  for (std::uint64_t n = 1;;) {
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return CreatedFile{candidate, UniqueFd(fd)};
    int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return std::unexpected("cannot create " + path_text(candidate) + ": " + std::strerror(err));
    candidate = folder / numbered_file_name(clean, n++);
  }
}

fs::path peer_folder_name(const fs::path& base, std::string_view device_name, std::string_view device_id,
                          const TextLookup& translate) {
  std::string name = clean_name(device_name);
  if (name.empty()) name = fallback_name(translate, kUnknownDeviceKey, kUnknownDeviceSeed);
  std::string code = device_code(device_id);
  return base / (code.empty() ? name : name + "-" + code);
}

std::optional<fs::path> find_peer_folder(const fs::path& base, std::string_view device_id) {
  std::string code = device_code(device_id);
  if (code.empty()) return std::nullopt;
  std::string suffix = "-" + code;

  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The listing's own kind: a link to a folder is not the device's folder.
    bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
    if (type_ec || !is_folder) continue;
    if (path_text(it->path().filename()).ends_with(suffix)) return it->path();
  }
  return std::nullopt;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return is_valid_utf8(name);
}

}  // namespace corvane::util
