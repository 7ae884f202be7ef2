/*
 * Reads, writes, moves and locks down files and folders with direct system calls and
 * std::filesystem. Setting a file aside runs in layers: set_aside_unreadable logs the outcome,
 * set_aside_corrupt picks the new name, and rename_no_replace does the move and answers EEXIST
 * when that name is taken. make_private_folder builds on make_folder, which also confirms that the
 * result is a folder. No state is kept between calls.
 */
#include "common/util/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::util {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    // write may take fewer bytes than asked: of 10 bytes with 4 taken, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // pwrite leaves the descriptor's position alone, so the offset has to advance with the bytes
    // taken.
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

namespace fs = std::filesystem;

namespace {

// Two broken files in one millisecond take the next free name; this many
// tries is far more than that can need.
constexpr int kSetAsideAttempts = 1000;

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const fs::path& path, FollowLinks follow) {
  const int flags = O_RDONLY | O_CLOEXEC | (follow == FollowLinks::No ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    return std::unexpected(ReadError{err == ENOENT, std::generic_category().message(err)});
  }
  std::string text;
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{false, std::generic_category().message(errno)});
    }
    // Zero means end of file. The size is not asked for beforehand, so a file that grows meanwhile
    // is still read to its end.
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // These three can mean that the flag is not supported, so the fallbacks get their turn; any
  // other error, EEXIST included, is final.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // The file system cannot refuse to replace: a hard link is just as
  // exclusive.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err == EEXIST) return err;
  // No hard link either (a folder, or a file system without them): look first.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the target also counts as taken;
  // rename would replace it.
  if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::expected<fs::path, SetAsideFailure> set_aside_corrupt(const fs::path& path) {
  std::int64_t ms = now_millis();
  fs::path aside;
  int err = 0;
  // A clash means an earlier copy from the same millisecond: never overwrite it.
  for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt, ++ms) {
    aside = path;
    aside += ".corrupt-" + std::to_string(ms);
    err = rename_no_replace(path, aside);
    if (err == 0) return aside;
    // Any error but a taken name ends the search; the failure carries the last name tried.
    if (err != EEXIST) break;
  }
  return std::unexpected(SetAsideFailure{std::move(aside), err});
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path, std::string_view why, std::string_view outcome) {
  auto aside = set_aside_corrupt(path);
  if (aside) {
    std::cerr << "[corvane] 无法读取 " << path.string() << "（" << single_line(why) << "），已移至 " << aside->string()
              << "，" << outcome << "\n";
    return *aside;
  }
  std::cerr << "[corvane] 无法读取 " << path.string() << "（" << single_line(why) << "），也无法移至 "
            << aside.error().tried.string() << "：" << std::generic_category().message(aside.error().error) << "，"
            << outcome << "\n";
  return std::nullopt;
}

std::error_code make_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec;
  if (!std::filesystem::is_directory(path, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code make_private_folder(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto ec = make_folder(path.parent_path())) return ec;
  }
  // Created with the private mode from the start, so a new folder is at no moment open to others.
  // EEXIST may also mean a plain file has the name, which make_folder below turns into an error.
  if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
    return std::error_code(errno, std::generic_category());
  if (auto ec = make_folder(path)) return ec;
  // Exact whatever the umask, and mended for a folder made by an older build.
  if (::chmod(path.c_str(), kPrivateFolderMode) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

void make_private_tree(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    const mode_t mode = st.st_mode & 07777;
    // 0644 becomes 0600 and 0755 becomes 0700; a mode without group or other bits needs no call. A
    // failed chmod does not stop the walk.
    if (mode & 077) (void)::chmod(it->path().c_str(), mode & ~mode_t{077});
  }
}

}  // namespace corvane::util
