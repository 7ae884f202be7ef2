#pragma once

// Files of an incoming upload on disk: session files in <data>/uploads,
// partial files beside their final names, and the move of a finished
// partial file to a name that nothing else holds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/util/unique_fd.hpp"
#include "records/upload.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::server {

inline constexpr std::string_view kPartialSuffix = ".part";

// <data>/uploads/<sanitised id>.json
std::filesystem::path upload_session_path(const AppState& state, std::string_view upload_id);

// Writes the session file through a temporary file and a rename; failures
// are ignored (the session in memory stays valid). The caller holds the
// id's session lock, so one writer per session file at a time.
void save_upload_session(const AppState& state, std::string_view upload_id, const UploadSession& session);
// The same at a given session file path.
void save_upload_session_file(const std::filesystem::path& path, const UploadSession& session);
// Deletes the session file; a missing file or a failure is ignored.
void remove_upload_session(const AppState& state, std::string_view upload_id);
// A session file as written by save_upload_session; none when it is
// missing, unreadable, unparsable, or its partial file is not its final
// path with ".part" appended.
std::optional<UploadSession> load_upload_session_file(const std::filesystem::path& path);

// Length of the regular file at `path` (links not followed); none when
// there is no such file.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path);

// What lining a session up with its partial file found.
enum class PartialState {
  Missing,    // no partial file: the session cannot go on
  Matching,   // the file holds exactly `received` bytes (cut back if it held more)
  Shortened,  // the file held fewer: `received` and `expectedIndex` went down
};

// Lines the session up with its partial file without ever extending the
// file: a longer file is cut back to `received`; a shorter one keeps what it
// really holds, rounded down to a whole chunk, and the session's counters
// follow it.
PartialState reconcile_partial_file(UploadSession& session);

// Cuts an existing file to `length` when it is longer; never creates or
// extends a file. Failures are ignored.
void truncate_partial_file(const std::filesystem::path& path, std::uint64_t length);

// What a crash left in the sender folders of `receive_dir`: regular files
// named "*.part" that `claimed` does not know (a session's partial file, or
// a received file whose own name ends so). For the start, before the
// service serves.
void remove_unclaimed_partials(const std::filesystem::path& receive_dir,
                               const std::function<bool(const std::string& path_text)>& claimed);

struct ClaimedPartial {
  std::filesystem::path final_path;
  std::filesystem::path partial_path;
  util::UniqueFd fd;  // the partial file, created empty and open for writing
};

// A final name in `folder` for `name` (cleaned as for any received file,
// " (n)" added while taken) whose final path and partial path are both
// free, with the partial file created exclusively, so two receives of one
// name never share a file. The error is the system's text.
std::expected<ClaimedPartial, std::string> claim_partial_file(const std::filesystem::path& folder,
                                                              std::string_view name);

// Moves a finished partial file to `wanted`, or, when something holds that
// name now, to the next free " (n)" name of `name` in the same folder; an
// existing file is never replaced. The path it got, or the system's text.
std::expected<std::filesystem::path, std::string> move_into_place(const std::filesystem::path& partial,
                                                                  const std::filesystem::path& wanted,
                                                                  std::string_view name);

// Flushes the data of an open file to disk; the system's text on failure.
std::expected<void, std::string> sync_data(int fd);

// Starts writing the given bytes of an open file to disk without waiting,
// so the flush that follows the last piece finds most of them written.
// Only a hint: it reports nothing and makes nothing durable by itself.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Bytes gathered before their writeback is started.
inline constexpr std::uint64_t kWritebackStep = 4 * 1024 * 1024;

// Writes all of `bytes` at `offset`; the system's text on failure.
std::expected<void, std::string> write_at(int fd, std::string_view bytes, std::uint64_t offset);

// The text of errno `err`.
std::string system_error_text(int err);

}  // namespace corvane::server
