/*
 * Reads whole files, moves unreadable ones out of the way and makes random ids, directly on POSIX
 * calls. A store reads its file first; when the text is of no use, it has the file renamed before
 * it saves again, so the old bytes stay on disk. The read and the rename report failure to the
 * caller, whereas an id without a random source ends the process.
 */
#include "core/config/store_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "common/util/time.hpp"

namespace corvane::store_file {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An error text with line breaks would split the one log line.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

// Moves without replacing anything already at `to`.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only a missing kernel call or an unsupported flag leads to the fallback; other errors, EEXIST
  // among them, go to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot refuse to replace; look first.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from.c_str(), to.c_str());
}

bool fill_random(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return true;
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd.get(), out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // An end of file here would otherwise loop forever, so it counts as failure.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Kept at once, since later calls may change errno.
    int err = errno;
    return std::unexpected(ReadError{err == ENOENT, std::generic_category().message(err)});
  }
  std::string text;
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{false, std::generic_category().message(errno)});
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path, std::string_view why, std::string_view outcome) {
  std::int64_t ms = util::now_millis();
  fs::path aside;
  int err = 0;
  // A clash means an earlier copy from the same millisecond: never overwrite it.
  for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
    aside = path;
    // += extends the file name where / would add a folder level: "config.json" becomes
    // "config.json.corrupt-1700000000000".
    aside += ".corrupt-" + std::to_string(ms);
    if (rename_no_replace(path, aside) == 0) {
      std::cerr << "[corvane] 无法读取 " << path.string() << "（" << one_line(why) << "），已移至 " << aside.string()
                << "，" << outcome << "\n";
      return aside;
    }
    err = errno;
    // Only a taken name is worth trying the next millisecond for; another error does not depend on
    // the number.
    if (err != EEXIST) break;
  }
  std::cerr << "[corvane] 无法读取 " << path.string() << "（" << one_line(why) << "），也无法移至 " << aside.string()
            << "：" << std::generic_category().message(err) << "，" << outcome << "\n";
  return std::nullopt;
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b;
  if (!fill_random(b.data(), b.size())) {
    // Ids made from a weak source would collide across devices.
    std::cerr << "[corvane] 无法获取随机数\n";
    std::abort();
  }
  // The high four bits hold the version: 0xab becomes 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, the variant: 0xff becomes 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace corvane::store_file
