#include "core/remote_access/shared_roots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "common/i18n/text.hpp"
#include "common/util/text.hpp"

namespace corvane::remote_access {

namespace fs = std::filesystem;

namespace {

// Mounts of the kernel's own file systems: nothing a user would share.
const std::set<std::string, std::less<>> kVirtualFileSystems = {
    "proc",    "sysfs",  "devtmpfs", "devpts",    "cgroup",     "cgroup2",  "securityfs", "debugfs",
    "tracefs", "pstore", "bpf",      "mqueue",    "hugetlbfs",  "configfs", "fusectl",    "binfmt_misc",
    "autofs",  "nsfs",   "efivarfs", "selinuxfs", "rpc_pipefs", "ramfs",
};

std::int64_t modified_ms(const struct stat& st) {
  const auto ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::string display_path_string(const fs::path& path) { return util::path_text(path); }

std::optional<fs::path> resolve_shared_root(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty() || holds_nul(trimmed)) return std::nullopt;
  const fs::path raw{std::string(trimmed)};
  if (!raw.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(raw, ec);
  if (ec || !fs::is_directory(canonical, ec) || ec) return std::nullopt;
  return canonical;
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator of the root ("/" itself) adds an empty element.
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool within_any_root(const std::vector<fs::path>& roots, const fs::path& path) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return path_is_within(path, r); });
}

std::vector<fs::path> normalize_shared_roots(std::vector<fs::path> roots) {
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<fs::path> kept;
  for (auto& root : roots) {
    if (!within_any_root(kept, root)) kept.push_back(std::move(root));
  }
  return kept;
}

ResolvedPath path_within_roots(const std::vector<fs::path>& roots, std::string_view requested) {
  if (requested.size() > kMaxRequestedPathBytes || holds_nul(requested)) return {};
  const fs::path raw{std::string(requested)};
  if (!raw.is_absolute()) return {};
  std::error_code ec;
  auto canonical = fs::canonical(raw, ec);
  if (!ec) {
    if (within_any_root(roots, canonical)) return {PathCheck::Inside, std::move(canonical)};
    return {};
  }
  // Gone, or never there: resolve what exists of it. Missing only when that
  // lies in a root that still exists, so a deleted file is not taken for
  // the end of the grant.
  auto weak = fs::weakly_canonical(raw, ec);
  if (ec) return {};
  for (const auto& root : roots) {
    if (path_is_within(weak, root) && fs::is_directory(root, ec)) return {PathCheck::Missing, {}};
  }
  return {};
}

std::optional<RemoteEntry> folder_entry_for_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const std::string display = display_path_string(path);
  std::string name = display;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  // "/" keeps its name: removing its separator would leave nothing.
  if (name.empty()) name = display;
  if (name.empty()) return std::nullopt;
  return RemoteEntry{.name = name, .path = display, .is_dir = true, .size = 0, .modified = modified_ms(st)};
}

std::vector<RemoteEntry> drive_roots(const fs::path& home, std::string_view mountinfo) {
  std::vector<RemoteEntry> out;
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    if (p.empty() || !p.is_absolute()) return;
    auto entry = folder_entry_for_path(p);
    if (entry && seen.insert(entry->path).second) out.push_back(std::move(*entry));
  };
  add("/");
  add(home);
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string f; fields >> f;) parts.push_back(std::move(f));
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 5 || dash == parts.end() || dash + 1 == parts.end()) continue;
    if (kVirtualFileSystems.contains(*(dash + 1))) continue;
    add(fs::path(unescape_mount_field(parts[4])));
  }
  return out;
}

std::vector<RemoteEntry> drive_roots() {
  const char* home = std::getenv("HOME");
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return drive_roots(home ? fs::path(home) : fs::path(), text.str());
}

void sort_listing(std::vector<RemoteEntry>& entries) {
  // Small records are sorted, not the entries: the first eight bytes of the
  // key decide most comparisons without touching the key's own memory.
  struct Slot {
    std::uint64_t head;
    std::uint32_t index;
    bool is_dir;
  };
  std::vector<std::string> keys;
  std::vector<Slot> slots;
  keys.reserve(entries.size());
  slots.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(i18n::to_lower_unicode(entries[i].name));
    std::uint64_t head = 0;
    const std::string& key = keys.back();
    for (std::size_t b = 0; b < 8; ++b) {
      head = (head << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0U);
    }
    slots.push_back({head, static_cast<std::uint32_t>(i), entries[i].is_dir});
  }
  std::stable_sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.head != b.head) return a.head < b.head;
    return keys[a.index] < keys[b.index];
  });
  std::vector<RemoteEntry> sorted;
  sorted.reserve(entries.size());
  for (const Slot& s : slots) sorted.push_back(std::move(entries[s.index]));
  entries = std::move(sorted);
}

std::vector<RemoteEntry> list_folder_entries(const fs::path& folder, std::size_t* left_out, std::size_t max_entries) {
  std::vector<RemoteEntry> out;
  std::size_t dropped = 0;
  // Sorting and cutting whenever twice the limit is held keeps the first
  // entries of the whole folder in the listing order (the sort is stable)
  // with memory bounded by the limit.
  const auto cut = [&] {
    sort_listing(out);
    if (out.size() > max_entries) {
      dropped += out.size() - max_entries;
      out.resize(max_entries);
    }
  };
  // Names are read from the open folder and looked up relative to it: a
  // folder of 100,000 entries would otherwise walk its whole path each time.
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // O_NOFOLLOW: a link swapped in for the checked folder is not read.
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return out;
  const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(opened));
  if (!dir) {
    ::close(opened);
    return out;
  }
  const int dir_fd = ::dirfd(dir.get());
  std::string prefix = display_path_string(folder);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  for (;;) {
    if (out.size() >= 2 * max_entries) cut();
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == ".." || e->d_type == DT_LNK) continue;
    struct stat st {};
    // lstat: links are never listed, nor what they point to.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    std::string name = util::lossy_utf8(raw);
    std::string path = prefix + name;
    out.push_back(RemoteEntry{.name = std::move(name),
                              .path = std::move(path),
                              .is_dir = is_dir,
                              .size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
                              .modified = modified_ms(st)});
  }
  cut();
  if (left_out) *left_out = dropped;
  return out;
}

}  // namespace corvane::remote_access
