#pragma once

// Starting an outgoing file again (retry, resume) so that one message id
// never has two upload tasks: a task that still runs is resumed instead of
// joined by a second one, a task that is ending is waited for, and two
// restarts of the same id at once start one task.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/state/app_state.hpp"
#include "records/chat_message.hpp"
#include "records/discovery.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::uploader {

// Longest wait for an ending task to write its outcome; it may be probing
// the peer (2 s) at that moment.
inline constexpr std::chrono::milliseconds kEndingTaskWait{10000};

enum class TaskState {
  None,     // no upload task holds the id
  Running,  // a task runs and may be paused or resumed
  Ending,   // a task has its outcome and is writing it
};
TaskState upload_task_state(const Transfers& transfers, const std::string& id);

// Waits until the id's task, if one is ending, has gone; false when it is
// still there after `limit`.
boost::asio::awaitable<bool> wait_for_ending_upload(std::shared_ptr<AppState> state, std::string id,
                                                    std::chrono::milliseconds limit = kEndingTaskWait);

// How a restart went.
enum class Restart {
  Resumed,  // the running task was woken
  Started,  // a new task was started
  Busy,     // another restart of the id is under way; nothing was done
};

// What a restart needs; the caller has checked that the record is an
// outgoing file, its file exists (of length `size`) and the peer is known.
struct RestartRequest {
  PeerInfo peer;
  std::filesystem::path path;
  ChatMessage record;
  std::uint64_t size = 0;
  // Also emit "transfer" "sending" for the stored record.
  bool emit_transfer = false;
};

struct Restarted {
  Restart how = Restart::Busy;
  ChatMessage record;  // as stored ("sending"), or as given when Busy
};

// Sets the record "sending" (no error message; a new task also gets the
// current size), stores and emits it, and resumes the running task or
// starts a new one. The error of starting (the record then stays
// "sending"), or the translated "common.transferEnded" when a task is
// ending (`wait` off, or still ending after the wait).
boost::asio::awaitable<std::expected<Restarted, std::string>> restart_upload(AppHandle& app,
                                                                             std::shared_ptr<AppState> state,
                                                                             RestartRequest request);
std::expected<Restarted, std::string> restart_upload_now(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                         RestartRequest request);

}  // namespace corvane::uploader
