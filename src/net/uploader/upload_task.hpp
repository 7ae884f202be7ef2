#pragma once

// The upload task: one per outgoing file record. It takes one of the four
// upload slots, waits while the transfer is paused, sends the file in one
// request or in resumable chunks, and records the outcome in the history.
// Also what both kinds of upload share: progress with throttled history
// writes, the "upload-log" lines and request error texts.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/state/app_state.hpp"
#include "net/client/peer_client.hpp"
#include "net/sender/outgoing.hpp"
#include "records/chat_message.hpp"
#include "records/discovery.hpp"
#include "records/history_views.hpp"
#include "records/upload.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::uploader {

// A file below this size goes in one request; this size or more in chunks.
inline constexpr std::uint64_t SINGLE_UPLOAD_LIMIT = 100ull * 1024 * 1024;
// Length of every chunk but the last.
inline constexpr std::uint64_t CHUNK_SIZE = 8ull * 1024 * 1024;
// History writes of one upload's progress are at least this far apart.
inline constexpr std::int64_t kProgressWriteIntervalMs = 1500;

// Why an upload must stop before its next piece of work.
enum class StopReason {
  None,
  Cancelled,   // the id is in the cancelled-transfer set
  Superseded,  // a newer task holds the id's control
  Removed,     // the record left the history while the upload was paused
};
// Everything one upload task owns.
struct UploadJob {
  AppHandle* app = nullptr;
  std::shared_ptr<AppState> state;
  PeerInfo peer;
  std::filesystem::path path;
  ChatMessage message;
  std::uint64_t size = 0;
  std::shared_ptr<SendControl> control;
  // Set when a check made the upload stop early.
  StopReason stopped = StopReason::None;
};

// Success, or the error text the task puts into its log and notice.
using UploadOutcome = std::expected<void, std::string>;

// Starts the upload task detached on the runtime and returns at once; the
// spawner the outgoing-message operations take.
void spawn_upload(AppHandle& app, const std::shared_ptr<AppState>& state, sender::UploadStart start);
sender::UploadSpawner upload_spawner();

// The task itself; its outcome shows only in the history, events and log.
boost::asio::awaitable<void> upload_file(UploadJob job);

// Why the job has to stop now, if it has to.
StopReason stop_reason(const UploadJob& job);

// Waits while the transfer is paused, then tells whether it has to stop
// (and notes why in the job). A resume given between the read of the flag
// and the wait is kept by the wake-up, so it is never lost; cancelling
// clears the flag and so ends the wait too. A paused upload whose record
// was removed from the history can never be resumed by anyone, so it stops
// instead of keeping its slot.
boost::asio::awaitable<StopReason> hold_while_paused(UploadJob& job);

// "transfer" with the payload, then the payload's status and byte count
// written into the history, at most once per kProgressWriteIntervalMs per id.
void emit_upload_progress(AppHandle& app, AppState& state, const TransferProgress& progress);
// The payload of the job's own progress.
TransferProgress job_progress(const UploadJob& job, std::uint64_t transferred, MessageStatus status);

// "upload-log" with "[upload] " and the line.
void log_upload_line(AppHandle& app, std::string_view line);

// The translated key, ": ", the client's description of the error and of
// each of its causes.
std::string describe_request_error(std::string_view key, const net::HttpError& error);

// What the receiver is told about the file.
UploadMeta build_upload_meta(const UploadJob& job);

// The translated text of a transfer cancelled by either side.
std::string cancelled_text();

// The receiving device cancelled the transfer: the cancel route notes it
// (Transfers::note_peer_cancel) before it wakes the task, so that the task
// ends the record "failed" instead of leaving it as it stood.
// The outgoing record, unless done, failed or gone, becomes "failed" with
// the receiver-cancelled text; "chat-message" and "transfer" follow.
void fail_peer_cancelled(AppHandle& app, AppState& state, const std::string& id);

}  // namespace corvane::uploader
