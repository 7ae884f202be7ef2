/*
 * Gives remote downloads and drag copies their place on this device's disk. A download is written
 * through the descriptor of a freshly claimed part file, and publishing then tries numbered names
 * until a rename succeeds. The name helpers turn text from the other side into one file name,
 * replacing characters first and trimming last. Nothing is kept between calls, so the caller
 * carries the part path from claim to publish.
 */
#include "core/remote_access/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/util/char_filters.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/uuid.hpp"

namespace corvane::remote_access {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemoteFileFallback = "remote-file";

std::string_view strip_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string clean_remote_name(std::string_view name) {
  const std::string replaced = util::sanitize_remote_file_name(name);
  // Trimmed a second time because removing dots can expose blanks: ". report ." becomes " report "
  // and then "report".
  return std::string(util::trim_white_space(strip_dots(util::trim_white_space(replaced))));
}

// The last component of a Windows path: "\" and "/" both separate, and a
// drive ("D:") or root alone has none.
std::string_view last_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // The drive checks apply only when no separator was found: "D:" gives nothing and "D:a.txt"
  // gives "a.txt", while "D:\docs\a.txt" was already cut to "a.txt" above.
  if (last.size() == 2 && last[1] == ':' && cut == std::string_view::npos) return {};
  if (cut == std::string_view::npos && last.size() > 2 && last[1] == ':') last.remove_prefix(2);
  return last;
}

}  // namespace

std::expected<PartFile, int> claim_part_file(const fs::path& folder) {
  for (;;) {
    fs::path path = folder / (".corvane-part-" + util::new_uuid_v4());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) return PartFile{std::move(path), util::UniqueFd(fd)};
    // A taken name or an interrupted open is tried again with a new uuid; any other error goes
    // back to the caller.
    if (errno != EINTR && errno != EEXIST) return std::unexpected(errno);
  }
}

std::expected<fs::path, int> publish_part_file(const fs::path& part, const fs::path& folder, std::string_view name,
                                               const util::TextLookup& translate) {
  const std::string clean = util::safe_file_name(name, translate);
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidate = folder / util::numbered_file_name(clean, n);
    // The rename itself reports a taken name, so no separate existence check leaves a gap for
    // another download. Only EEXIST moves on to the next number.
    const int err = util::rename_no_replace(part, candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return std::unexpected(err);
  }
}

std::string remote_download_file_name(std::string_view name, std::string_view remote_path) {
  std::string chosen(util::trim_white_space(name));
  // Decided before cleaning: a blank name falls back to the path, but one that cleaning empties
  // ends as the fixed fallback.
  if (chosen.empty()) chosen = util::lossy_utf8(last_component(remote_path));
  std::string clean = clean_remote_name(chosen);
  return clean.empty() ? std::string(kRemoteFileFallback) : clean;
}

std::string name_or_unnamed(std::string_view name, const util::TextLookup& translate) {
  std::string clean = clean_remote_name(name);
  return clean.empty() ? translate("common.unnamed") : clean;
}

void clean_drag_temp_folders(const fs::path& data_dir, fs::file_time_type now) {
  for (const char* sub : {"drag-inbox", "drag-export"}) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code for each file, so that one failure does not end the walk through
      // `ec`.
      std::error_code sec;
      const auto status = it->symlink_status(sec);
      if (sec || !fs::is_regular_file(status)) continue;
      const auto modified = fs::last_write_time(it->path(), sec);
      // A file exactly at the limit stays, as does one dated in the future, whose age is negative.
      if (sec || now - modified <= kDragCopyLifetime) continue;
      fs::remove(it->path(), sec);
    }
  }
}

}  // namespace corvane::remote_access
