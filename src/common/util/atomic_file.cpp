/*
 * Replaces a file's content in one step and clears up what an interrupted replacement leaves
 * behind. write_file_atomic works in a fixed order: create a temporary under a fresh name, set its
 * mode, write, sync, close, rename, then sync the folder. Naming and recognition share one format:
 * is_atomic_write_leftover has to accept what temp_path_for builds, so a change to one needs the
 * other. Failures come back as text or an errno, except in the cleanup, which drops them.
 */
#include "common/util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

// Random names rarely collide; a few retries cover the rest.
constexpr int kTempNameAttempts = 16;

std::string failure(std::string_view what, const fs::path& p, int err) {
  return std::string(what) + " " + path_text(p) + ": " + std::strerror(err);
}

// Sixteen zero-padded lower-case hex digits and the terminator fill the 17 bytes; is_tag tests for
// exactly this shape. The generator is per thread, so callers need no lock.
std::string random_tag() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

// "history.json" -> "history.<tag>.json.tmp", so the name still ends in
// "json.tmp"; a name without extension gets "<name>.<tag>.tmp".
fs::path temp_path_for(const fs::path& path) {
  // The temporary stays in the target's folder because rename cannot cross file systems.
  const std::string name = path.filename().native();
  const FileNameParts parts = split_file_name(name);
  return path.parent_path() / (std::string(parts.stem) + "." + random_tag() + std::string(parts.extension) + ".tmp");
}

bool is_tag(std::string_view s) {
  return s.size() == 16 &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// `err` is set only on failure.
bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  if (path.filename().empty()) return std::unexpected("not a file path: " + path_text(path));
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();

  fs::path tmp;
  UniqueFd fd;
  // O_EXCL refuses a name that already exists, so another writer's temporary is not reused. A
  // clash or an interrupted call costs one attempt and draws a new tag.
  for (int attempt = 0; attempt < kTempNameAttempts && !fd; ++attempt) {
    tmp = temp_path_for(path);
    int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
    if (raw >= 0) {
      fd.reset(raw);
    } else if (errno != EEXIST && errno != EINTR) {
      return std::unexpected(failure("cannot create", tmp, errno));
    }
  }
  if (!fd) return std::unexpected(failure("cannot create", tmp, EEXIST));

  // `err` is passed by value, so the close and unlink here cannot change the errno that gets
  // reported.
  auto abandon = [&](std::string_view what, const fs::path& p, int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(failure(what, p, err));
  };

  // A new file is private whatever the umask; an existing one keeps its mode.
  struct stat old {};
  const bool had = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (::fchmod(fd.get(), had ? old.st_mode & 07777 : kPrivateFileMode) != 0)
    return abandon("cannot set the mode of", tmp, errno);

  int err = 0;
  if (!write_all(fd.get(), bytes, err)) return abandon("cannot write", tmp, err);
  // Must come before the rename: otherwise a crash could leave `path` naming a file whose data
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return abandon("cannot sync", tmp, errno);
  // release gives up the descriptor first, so the reset in abandon does not close the same number
  // again.
  if (::close(fd.release()) != 0) return abandon("cannot close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("cannot replace", path, errno);

  // The new content is in place; only the rename's durability is left.
  if (const int err = sync_folder(folder)) return std::unexpected(failure("cannot sync folder", folder, err));
  return {};
}

bool is_atomic_write_leftover(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return false;
  // For "history.0123456789abcdef.json.tmp" the first pass sees "json" and the second finds the
  // tag.
  std::string_view base = name.substr(0, name.size() - kSuffix.size());
  // The tag is the last part of the name, or the one before the extension.
  for (int part = 0; part < 2; ++part) {
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    if (is_tag(base.substr(dot + 1))) return true;
    base = base.substr(0, dot);
  }
  return false;
}

void remove_atomic_write_leftovers(const std::filesystem::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_atomic_write_leftover(it->path().filename().native())) continue;
    // symlink_status does not follow links, so a link with a matching name is left alone.
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
  }
}

int sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  // Some file systems cannot sync a folder and say so with EINVAL.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace corvane::util
