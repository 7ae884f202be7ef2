/*
 * Hands paths and web addresses to the desktop, through functions in FileCommandDeps that
 * with_system_defaults fills where the caller left them empty. A web address is normalized and
 * limited to http and https before the opener sees it. For images, open_images builds a fresh
 * sub-folder of numbered entries for the listed images, so a viewer started on one can page
 * through the others. That sub-folder lives under a private preview folder, which is cleared of
 * old entries first; when no such folder can be made, the start path is opened as it is.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/files/file_commands.hpp"
#include "commands/files/file_io.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/shell_open.hpp"
#include "common/util/spawn.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreviewFolderName = "corvane-image-preview";
// A preview sub-folder older than this is left over from an earlier viewing.
constexpr std::chrono::seconds kPreviewMaxAge{86400};
// Sub-folders are named by the millisecond; a burst of calls moves on to the
// next free number.
constexpr int kSubFolderAttempts = 100;

// Runs the browser opener off the calling thread and reaps it; what it does
// is not reported.
void open_url_with_system(const std::string& url) {
  auto run = [](std::string u) {
    // gio is tried only when starting xdg-open gave "no such file", not when xdg-open ran and
    // failed.
    auto status = util::run_program({"xdg-open", u});
    if (!status && status.error() == std::errc::no_such_file_or_directory) (void)util::run_program({"gio", "open", u});
  };
  try {
    std::thread(run, url).detach();
  } catch (const std::system_error&) {
    // Without a new thread the opener still runs, but the caller then waits for it.
    run(url);
  }
}

// The leading and trailing C0 controls and spaces a URL parser drops, and
// the tabs and line breaks it ignores inside.
std::string url_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// A folder that only this user can enter, or none.
bool is_private_folder(const fs::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a link under this name is refused, as is a folder of another
  // owner.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Group and other bits are taken away: mode 0755 leaves 055 under the mask, so chmod sets 0700.
  // If chmod fails the folder is refused.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

void remove_old_previews(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // The entry itself: a link's own time, and never what it points to.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - written <= kPreviewMaxAge) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);  // removes links, never their targets
  }
}

// mkdir tests and claims a name in one step, so two calls in the same millisecond get different
// folders: if 1000 exists, 1001 is tried. Errors other than EEXIST end the search at once, since
// another number would not cure them.
std::optional<fs::path> make_call_folder(const fs::path& folder) {
  std::int64_t stamp = util::now_millis();
  for (int i = 0; i < kSubFolderAttempts; ++i, ++stamp) {
    fs::path sub = folder / std::to_string(stamp);
    if (::mkdir(sub.c_str(), 0700) == 0) return sub;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// A link to the image, else a hard link, else a copy.
bool place_image(const fs::path& image, const fs::path& target) {
  std::error_code ec;
  // A relative link target would be resolved from the preview folder, not from the working
  // directory, so the path is made absolute first.
  const fs::path absolute = fs::absolute(image, ec);
  if (!ec && ::symlink(absolute.c_str(), target.c_str()) == 0) return true;
  if (::link(image.c_str(), target.c_str()) == 0) return true;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  util::UniqueFd out(fd);
  if (files_detail::copy_into(image, out.get()) || ::close(out.release()) != 0) {
    fs::remove(target, ec);
    return false;
  }
  return true;
}

// Paths as equal when their components are: repeated separators and "."
// components in the middle do not count.
fs::path comparable(const fs::path& p) {
  // For example, a//b/./c and a/b/c/ both become a/b/c, while ./a keeps its leading dot. Only the
  // text is compared: links and ".." stay unresolved.
  fs::path out;
  bool first = true;
  for (const fs::path& part : p) {
    if (!first && (part.empty() || part == ".")) continue;
    out /= part;
    first = false;
  }
  return out;
}

// Position 7 and a.png give 0007-a.png. The padding keeps list order for a viewer that sorts by
// name, and the number keeps equal names from different folders apart.
std::string numbered_name(std::size_t position, const std::string& name) {
  char number[24];
  std::snprintf(number, sizeof number, "%04zu", position);
  return std::string(number) + "-" + name;
}

}  // namespace

FileCommandDeps with_system_defaults(FileCommandDeps deps) {
  if (!deps.clipboard) deps.clipboard = std::make_shared<platform::NoClipboard>();
  // The plain and the checked opener are filled as a pair. A caller who gives open_path alone
  // keeps open_path_checked empty, and the open_path command then uses the caller's function
  // instead of a system default.
  if (!deps.open_path) {
    deps.open_path = [](const std::string& p) { util::open_with_shell(p); };
    deps.open_path_checked = [](const std::string& p, std::function<void()> failed) {
      util::open_with_shell(p, std::move(failed));
    };
  }
  if (!deps.reveal) {
    deps.reveal = [](const std::string& p) { util::reveal_in_explorer(p); };
    deps.reveal_checked = [](const std::string& p, std::function<void()> failed) {
      util::reveal_in_explorer(p, std::move(failed));
    };
  }
  if (!deps.open_url) deps.open_url = open_url_with_system;
  return deps;
}

FileResult normalized_web_url(const std::string& url) {
  const std::string input = url_input(url);
  auto parsed = boost::urls::parse_uri(input);
  if (!parsed) return std::unexpected(i18n::translate("backend.commands.invalidUrl"));
  boost::urls::url u(*parsed);
  const auto scheme = u.scheme_id();
  if ((scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) || !u.has_authority() ||
      u.encoded_host().empty())
    return std::unexpected(i18n::translate("backend.commands.httpOnly"));
  if (u.encoded_path().empty()) u.set_encoded_path("/");
  u.normalize();
  if ((scheme == boost::urls::scheme::http && u.port() == "80") ||
      (scheme == boost::urls::scheme::https && u.port() == "443"))
    u.remove_port();
  return std::string(u.buffer());
}

std::expected<void, std::string> open_url(const FileCommandDeps& deps, const std::string& url) {
  auto normalized = normalized_web_url(url);
  if (!normalized) return std::unexpected(normalized.error());
  deps.open_url(*normalized);
  return {};
}

std::optional<fs::path> image_preview_folder(const FileCommandDeps& deps) {
  fs::path root;
  std::string name(kPreviewFolderName);
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (deps.preview_root) {
    root = *deps.preview_root;
  } else if (runtime_dir && *runtime_dir && fs::path(runtime_dir).is_absolute()) {
    root = runtime_dir;
  } else {
    // The shared temporary folder: one folder per user.
    root = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    name += "-" + std::to_string(::geteuid());
  }
  // The error is not looked at here: if the root is still missing, the mkdir below fails and no
  // folder is returned.
  fs::create_directories(root, ec);
  const fs::path folder = root / name;
  // A folder that already exists is normal after the first viewing, but it must still pass
  // is_private_folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!is_private_folder(folder)) return std::nullopt;
  return folder;
}

void open_images(const FileCommandDeps& deps, const std::vector<std::string>& paths, const std::string& start) {
  // The two lists stay in step: keys[i] is the comparable form of kept[i]. Paths that differ only
  // in spelling are kept once, in first-seen order.
  std::vector<fs::path> kept, keys;
  for (const std::string& p : paths) {
    fs::path path(p);
    if (!files_detail::exists_at(path)) continue;
    fs::path key = comparable(path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(path));
  }
  if (kept.empty()) return deps.open_path(start);

  auto folder = image_preview_folder(deps);
  if (!folder) return deps.open_path(start);
  remove_old_previews(*folder);
  auto sub = make_call_folder(*folder);
  if (!sub) return deps.open_path(start);

  const fs::path start_key = comparable(fs::path(start));
  std::optional<fs::path> to_open;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string name = last_component(kept[i].string()).value_or("image-" + std::to_string(i));
    fs::path target = *sub / numbered_name(i + 1, name);
    if (!place_image(kept[i], target)) continue;
    if (!to_open && keys[i] == start_key) to_open = target;
  }
  // When the start image was not in the list or could not be placed, its original path is opened,
  // without the neighbours.
  deps.open_path(to_open ? to_open->string() : start);
}

}  // namespace corvane
