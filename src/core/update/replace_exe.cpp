/*
 * Writes a downloaded build to a temporary file and swaps it in for the executable. The order of
 * calls is begin, any number of writes, then one commit, which closes the descriptor. Until the
 * commit succeeds the object owns the temporary file, and its destructor removes it on every early
 * exit.
 */
#include "core/update/replace_exe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

std::string save_failed(int err) {
  return i18n::translate_with_params("backend.updater.saveInstallerFailed", {{"err", std::strerror(err)}});
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The rename is durable only once the folder's entry is on disk too.
void sync_folder(const fs::path& folder) {
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

ExeReplacement::ExeReplacement(fs::path exe, fs::path temp, util::UniqueFd fd, std::uint64_t max_bytes)
    : exe_(std::move(exe)), temp_(std::move(temp)), fd_(std::move(fd)), max_bytes_(max_bytes) {}

// The moved-from object is marked done, so its destructor does not unlink the file that the new
// object now owns.
ExeReplacement::ExeReplacement(ExeReplacement&& o) noexcept
    : exe_(std::move(o.exe_)),
      temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)),
      max_bytes_(o.max_bytes_),
      written_(o.written_),
      digest_(std::move(o.digest_)),
      done_(std::exchange(o.done_, true)) {}

ExeReplacement::~ExeReplacement() {
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<ExeReplacement, std::string> ExeReplacement::begin(const fs::path& exe, std::uint64_t max_bytes) {
  // Beside the executable, so the final rename stays on one file system.
  std::string pattern = util::path_text(exe) + ".update-XXXXXX";
  // mkostemp overwrites the X characters with the chosen name, so it needs a writable buffer
  // ending in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  util::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(save_failed(errno));
  return ExeReplacement(exe, fs::path(name.data()), std::move(fd), max_bytes);
}

std::expected<void, std::string> ExeReplacement::write(std::string_view bytes) {
  // written_ never exceeds max_bytes_, so the subtraction cannot wrap, whereas adding the sizes
  // could. With a limit of 100 and 90 written, 10 more bytes pass and 11 are refused before any is
  // stored.
  if (bytes.size() > max_bytes_ - written_)
    return std::unexpected(i18n::translate("backend.updater.installerTooLarge"));
  digest_.update(bytes);
  written_ += bytes.size();
  // write(2) may take only part of the bytes or be interrupted by a signal, so the loop goes on
  // with the rest. A result of 0 would otherwise loop forever and is reported as a full disk.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(save_failed(n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> ExeReplacement::commit(std::string_view expected_sha256) {
  if (written_ == 0) return std::unexpected(i18n::translate("backend.updater.downloadEmpty"));
  if (digest_.finish_hex() != lower(expected_sha256))
    return std::unexpected(i18n::translate("backend.updater.installerHashMismatch"));
  // A full disk may only show at the sync: nothing is renamed before it.
  if (::fchmod(fd_.get(), 0755) != 0 || ::fsync(fd_.get()) != 0) return std::unexpected(save_failed(errno));
  // The descriptor is released first, so UniqueFd does not close it a second time. close can still
  // report a write error, and the executable is untouched at this point.
  if (::close(fd_.release()) != 0) return std::unexpected(save_failed(errno));
  const fs::path old = util::path_text(exe_) + ".old";
  // link(2) fails when its target exists, so the previous backup has to go first. On a first
  // update there is none, hence ENOENT is fine.
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return std::unexpected(save_failed(errno));
  // A hard link keeps the old build under a second name while the executable's own name stays in
  // place. Renaming it away would leave a moment with no executable.
  if (::link(exe_.c_str(), old.c_str()) != 0) return std::unexpected(save_failed(errno));
  // rename(2) swaps the name in one step: the path names either the old
  // build or the new one, never a half-written file.
  if (::rename(temp_.c_str(), exe_.c_str()) != 0) return std::unexpected(save_failed(errno));
  // The temporary name no longer exists after the rename, so the destructor has nothing to remove.
  done_ = true;
  sync_folder(exe_.has_parent_path() ? exe_.parent_path() : fs::path("."));
  return {};
}

}  // namespace corvane::update
