/*
 * Answers questions about paths and manages the folder of each peer under the receive folder.
 * Size, existence and inspection share regular_file, so a folder, a device or a dangling link
 * counts as no file there. The peer folder functions work the folder out anew on each call from
 * the settings and the peer id, and keep no state of their own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/files/file_commands.hpp"
#include "commands/files/file_io.hpp"
#include "common/util/text.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A preview is a glance at the start of a file, not a reader.
constexpr std::uint32_t kMaxPreviewBytes = 65536;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The metadata of a regular file, links followed.
std::optional<struct stat> regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

}  // namespace

std::optional<std::string> read_text_preview(const std::string& path, std::uint32_t max_bytes) {
  // Non-blocking open, so a FIFO at the path cannot hold the main thread.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  util::UniqueFd guard(fd);
  // Checked on the open descriptor, so the file tested is the file read even if the path changes
  // meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A request for 100000 bytes is cut to 65536, and 0 is raised to 1.
  const std::size_t limit = max_bytes == 0 ? 1 : std::min(max_bytes, kMaxPreviewBytes);
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated until the limit or the end of the
  // file.
  while (got < limit) {
    ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // The limit counts raw bytes, so the cut may fall inside a multi-byte character; conversion
  // comes only after it.
  std::string text = util::lossy_utf8(bytes);
  std::string_view view(text);
  while (view.starts_with(kByteOrderMark)) view.remove_prefix(kByteOrderMark.size());
  return std::string(view);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  auto st = regular_file(path);
  if (!st) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

bool file_exists(const std::string& path) { return regular_file(path).has_value(); }

// Gives one item per path, in the same order and with duplicates kept, so the caller can match
// them up by position.
std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths) {
  std::vector<InspectedFile> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) {
    InspectedFile item;
    item.path = util::lossy_utf8(path);
    item.name = util::lossy_utf8(last_component(path).value_or(path));
    // Looks up the raw path, since the converted text in the item may no longer name the same
    // file.
    if (auto st = regular_file(path)) {
      item.exists = true;
      item.size = static_cast<std::uint64_t>(st->st_size);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> peer_folder_info(AppState& state, const std::string& peer_id) {
  auto folder = util::find_peer_folder(state.settings.receive_dir(), peer_id);
  if (!folder) return std::nullopt;
  return util::path_text(*folder);
}

FileResult ensure_peer_folder(AppState& state, const std::string& peer_id, const std::string& name) {
  // The name comes before the id here, the reverse of this function's own parameters; both are
  // strings, so the compiler would not notice a swap.
  const fs::path folder =
      util::peer_folder_name(state.settings.receive_dir(), name, peer_id, files_detail::translator());
  if (auto ec = files_detail::make_folder(folder)) return std::unexpected(ec.message());
  return util::path_text(folder);
}

std::expected<void, std::string> delete_peer_folder(AppState& state, const std::string& peer_id) {
  // Only a real folder of the receive folder whose name ends with this
  // device's code; a link of that name is never followed.
  auto folder = util::find_peer_folder(state.settings.receive_dir(), peer_id);
  if (!folder) return {};
  std::error_code ec;
  // A status that cannot be read also counts as nothing to delete, and the call succeeds.
  if (fs::symlink_status(*folder, ec).type() != fs::file_type::directory) return {};
  fs::remove_all(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace corvane
