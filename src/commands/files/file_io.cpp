/*
 * Moves bytes into descriptors and new files for the file commands, and reports failures as error
 * codes or texts. write_all is the base step: copy_into falls back to it when the kernel cannot
 * copy directly, and write_new_file fills a freshly claimed file with it. Callers of write_all and
 * copy_into keep ownership of the descriptor they pass.
 */
#include "commands/files/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"

namespace corvane::files_detail {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kCopyBuffer = 1 << 20;
// copy_file_range moves at most this much per call.
constexpr std::size_t kCopyChunk = std::size_t{1} << 30;
}  // namespace

util::TextLookup translator() {
  return [](std::string_view key) { return i18n::translate(key); };
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

std::error_code write_all(int fd, std::string_view bytes) {
  if (const int err = util::write_all(fd, bytes)) return {err, std::generic_category()};
  return {};
}

std::error_code copy_into(const fs::path& source, int fd) {
  // O_NONBLOCK lets the open return even when the path is a FIFO with no writer; it is cleared
  // again once fstat has shown a regular file.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return {errno, std::generic_category()};
  util::UniqueFd guard(in);
  struct stat st {};
  if (::fstat(in, &st) != 0) return {errno, std::generic_category()};
  // A FIFO or a device would block the main thread or never end.
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

  bool ranged = true;
  for (;;) {
    if (ranged) {
      // Null offsets make both descriptors' own positions advance, so a later call, or the read
      // loop after a fallback, goes on where the last one stopped.
      ssize_t n = ::copy_file_range(in, nullptr, fd, nullptr, kCopyChunk, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
        return {errno, std::generic_category()};
      ranged = false;  // not between these file systems: plain reads and writes
    }
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {errno, std::generic_category()};
      }
      if (n == 0) return {};
      if (auto ec = write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return ec;
    }
  }
}

std::expected<fs::path, std::string> write_new_file(const fs::path& folder, std::string_view name,
                                                    std::string_view bytes) {
  auto created = util::create_unique_file(folder, name, translator());
  if (!created) return std::unexpected(created.error());
  std::error_code ec = write_all(created->fd.get(), bytes);
  // release() gives the descriptor up before close, so it is not closed twice. The result counts
  // because some file systems report a failed write only here.
  if (!ec && ::close(created->fd.release()) != 0) ec = {errno, std::generic_category()};
  if (ec) {
    std::error_code ignored;
    fs::remove(created->path, ignored);
    return std::unexpected(ec.message());
  }
  return created->path;
}

}  // namespace corvane::files_detail
