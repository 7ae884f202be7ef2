/*
 * Keeps the disk side of a chunked upload: a session file recording how far it got, and a partial
 * file holding the bytes beside the name the finished file is to get. A name is claimed by
 * creating the partial file exclusively, chunks are written at offsets and flushed, and the
 * partial is finally renamed without replacing anything. When a session and its partial disagree,
 * the shorter of the two counts wins and the other is brought down to it. Failures come back as
 * system error text where the caller has to react; saving and removing session files report
 * nothing.
 */
#include "net/server/upload/partial_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/i18n/translations.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "core/state/app_state.hpp"
#include "net/server/upload/session_table.hpp"

namespace corvane::server {

namespace fs = std::filesystem;

namespace {

// Names tried before giving up on a folder that refuses every one.
constexpr std::uint64_t kMaxNameAttempts = 100000;

std::string translate_key(std::string_view key) { return i18n::translate(key); }

// Uses lstat, so a dangling link also occupies its name. Any error except ENOENT counts as taken
// too, since the name can't be shown to be free.
bool is_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// A rename is durable only once the folder holding the entry is flushed; a failure here is not
// reported.
void sync_folder(const fs::path& folder) {
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

std::string system_error_text(int err) { return std::strerror(err); }

fs::path upload_session_path(const AppState& state, std::string_view upload_id) {
  return state.data_dir / "uploads" / upload_session_file_name(upload_id);
}

void save_upload_session(const AppState& state, std::string_view upload_id, const UploadSession& session) {
  save_upload_session_file(upload_session_path(state, upload_id), session);
}

void save_upload_session_file(const fs::path& path, const UploadSession& session) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string text;
  text.reserve(128);
  // A session that can't be serialized leaves the previous session file as it was.
  if (!write_upload_session(session, text)) return;
  (void)util::write_file_atomic(path, text);
}

void remove_upload_session(const AppState& state, std::string_view upload_id) {
  std::error_code ec;
  fs::remove(upload_session_path(state, upload_id), ec);
}

std::optional<UploadSession> load_upload_session_file(const fs::path& path) {
  auto text = util::read_whole_file(path);
  if (!text) return std::nullopt;
  auto session = read_upload_session(*text);
  if (!session) return std::nullopt;
  // Only a file this receiver wrote names a partial file; nothing else is
  // ever cut or deleted on its say.
  if (session->final_path.empty() || session->temp_path != session->final_path + std::string(kPartialSuffix))
    return std::nullopt;
  // Upload code computes size - received in unsigned arithmetic, which would wrap if received were
  // larger.
  if (session->size == 0 || session->received > session->size) return std::nullopt;
  return std::move(*session);
}

// A link is not followed and gives no length, so reconciling treats it as a missing partial file.
std::optional<std::uint64_t> regular_file_length(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void truncate_partial_file(const fs::path& path, std::uint64_t length) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // ftruncate would grow a shorter file with zero bytes, which would then pass for received data.
  if (static_cast<std::uint64_t>(st.st_size) <= length) return;
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) == 0) ::fdatasync(fd.get());
}

// Changes only the session in memory, so after Shortened the caller has to store it again. On
// Missing the session is left untouched.
PartialState reconcile_partial_file(UploadSession& session) {
  const fs::path partial(session.temp_path);
  const auto length = regular_file_length(partial);
  if (!length) return PartialState::Missing;
  if (*length >= session.received) {
    // Bytes past the count belong to a chunk that was never recorded; the sender sends them again.
    if (*length > session.received) truncate_partial_file(partial, session.received);
    return PartialState::Matching;
  }
  // Bytes the session counted never reached the disk: go back to the last
  // whole chunk the file really holds, so the sender resends from there.
  const std::uint64_t kept = *length / CHUNK_SIZE * CHUNK_SIZE;
  // With two and a half chunks on disk, kept is two chunks: the half is cut off and expected_index
  // becomes 2, the third chunk counted from 0.
  truncate_partial_file(partial, kept);
  session.received = kept;
  session.expected_index = static_cast<std::uint32_t>(kept / CHUNK_SIZE);
  return PartialState::Shortened;
}

// Deletes each partial file that claimed does not answer for, so claimed must already know the
// uploads to be kept, with paths spelled as path_text gives them.
void remove_unclaimed_partials(const fs::path& receive_dir,
                               const std::function<bool(const std::string& path_text)>& claimed) {
  std::error_code ec;
  fs::directory_iterator senders(receive_dir, ec);
  if (ec) return;
  for (fs::directory_iterator end; senders != end; senders.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Partial files live only in the sender folders, never behind a link.
    if (!fs::is_directory(senders->symlink_status(type_ec))) continue;
    std::error_code list_ec;
    fs::directory_iterator files(senders->path(), list_ec);
    if (list_ec) continue;
    for (; files != end; files.increment(list_ec)) {
      if (list_ec) break;
      const fs::path& path = files->path();
      if (!path.filename().native().ends_with(kPartialSuffix)) continue;
      if (!fs::is_regular_file(files->symlink_status(type_ec))) continue;
      if (claimed(util::path_text(path))) continue;
      std::error_code removed;
      fs::remove(path, removed);
    }
  }
}

std::expected<ClaimedPartial, std::string> claim_partial_file(const fs::path& folder, std::string_view name) {
  const std::string clean = util::safe_file_name(name, translate_key);
  for (std::uint64_t n = 0; n < kMaxNameAttempts; ++n) {
    fs::path final_path = folder / util::numbered_file_name(clean, n);
    if (is_taken(final_path)) continue;
    fs::path partial_path = final_path;
    partial_path += std::string(kPartialSuffix);
    // O_EXCL makes the claim atomic: of two uploads wanting the same name, one creates the file
    // and the other gets EEXIST and tries the next number.
    const int fd = ::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return ClaimedPartial{std::move(final_path), std::move(partial_path), util::UniqueFd(fd)};
    const int err = errno;
    if (err == EEXIST || err == EINTR) continue;
    return std::unexpected(system_error_text(err));
  }
  return std::unexpected(system_error_text(EEXIST));
}

std::expected<fs::path, std::string> move_into_place(const fs::path& partial, const fs::path& wanted,
                                                     std::string_view name) {
  const fs::path folder = wanted.parent_path();
  const std::string clean = util::safe_file_name(name, translate_key);
  fs::path target = wanted;
  // Round 0 tries the wanted path itself, round 1 the name numbered 0, round 2 the one numbered 1,
  // and so on.
  for (std::uint64_t n = 0; n <= kMaxNameAttempts; ++n) {
    if (n > 0) target = folder / util::numbered_file_name(clean, n - 1);
    if (n > 0 && is_taken(target)) continue;
    // The rename itself refuses an existing target, so a file that appears after the is_taken
    // check is not overwritten but leads to the next name.
    const int err = util::rename_no_replace(partial, target);
    if (err == 0) {
      // A bare file name has an empty parent path, which can't be opened; the current folder
      // stands in for it.
      sync_folder(folder.empty() ? fs::path(".") : folder);
      return target;
    }
    if (err != EEXIST) return std::unexpected(system_error_text(err));
  }
  return std::unexpected(system_error_text(EEXIST));
}

std::expected<void, std::string> sync_data(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  // sync_file_range reads a length of 0 as everything up to the end of the file.
  if (length == 0) return;
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// write_all_at gives 0 on success and an error number otherwise.
std::expected<void, std::string> write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  if (const int err = util::write_all_at(fd, bytes, offset)) return std::unexpected(system_error_text(err));
  return {};
}

}  // namespace corvane::server
