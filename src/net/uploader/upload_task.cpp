#include "net/uploader/upload_task.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>

#include "common/i18n/translations.hpp"
#include "common/json/record.hpp"
#include "common/util/local_address.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "net/uploader/chunked_upload.hpp"
#include "net/uploader/single_upload.hpp"

namespace corvane::uploader {

namespace asio = boost::asio;

namespace {

// How often a paused upload looks whether its record still exists.
constexpr std::chrono::milliseconds kPausedRecordCheck{5000};
// The probe that tells an unreachable peer from one that refused the upload.
constexpr std::chrono::milliseconds kProbeTimeout{2000};

const char* flag(bool value) { return value ? "true" : "false"; }

bool record_exists(const AppState& state, const std::string& id) { return state.history->contains(id); }

// The record after a status change, stored again from the task's copy when
// the history no longer holds it; none when a cancel removed it, as it has
// to stay removed.
std::optional<ChatMessage> set_final_status(AppState& state, const UploadJob& job, MessageStatus status,
                                            std::optional<std::uint64_t> transferred) {
  std::optional<ChatMessage> updated =
      transferred ? state.history->set_message_status_and_progress(job.message.id, status, *transferred)
                  : state.history->set_message_status(job.message.id, status);
  if (updated) return updated;
  // The cancel marks the id before it removes the record, so a record found
  // missing here by a cancel is always seen as cancelled.
  if (state.transfers.is_transfer_cancelled(job.message.id)) return std::nullopt;
  ChatMessage own = job.message;
  own.status = status;
  if (transferred) own.transferred = *transferred;
  return state.history->upsert_history_message(own);
}

// Any answer of the peer, whatever its status, means it can be reached.
asio::awaitable<bool> peer_answers(const UploadJob& job) {
  const net::PeerHttpClient client(net::kTransferClient);
  net::HttpRequest probe;
  probe.host = job.peer.ip;
  probe.port = job.peer.port;
  probe.target = "/api/info";
  probe.timeout = kProbeTimeout;
  probe.read_body = false;
  auto answer = co_await client.send(std::move(probe));
  co_return answer.has_value();
}

void mark_paused(AppHandle& app, AppState& state, const UploadJob& job) {
  const auto stored = set_final_status(state, job, MessageStatus::Paused, std::nullopt);
  if (!stored) return;
  sender::emit_chat_message(app, *stored);
  sender::emit_transfer_event(app, *stored, job.size, stored->transferred, MessageStatus::Paused);
}

void mark_failed(AppHandle& app, AppState& state, const UploadJob& job, const std::string& error) {
  const auto stored = set_final_status(state, job, MessageStatus::Failed, std::nullopt);
  if (!stored) return;
  sender::emit_chat_message(app, *stored);
  const std::string name = stored->file_name.value_or("");
  app.events().emit("notice", json::to_json(i18n::translate_with_params("backend.sender.sendFailedNamed",
                                                                        {{"name", name}, {"err", error}})));
}

}  // namespace

std::string cancelled_text() { return i18n::translate("common.receiverCancelled"); }

void fail_peer_cancelled(AppHandle& app, AppState& state, const std::string& id) {
  const auto updated = state.history->update(id, [](ChatMessage& m) {
    if (m.status == MessageStatus::Done || m.status == MessageStatus::Failed) return false;
    m.status = MessageStatus::Failed;
    m.error_message = cancelled_text();
    return true;
  });
  if (!updated) return;
  const ChatMessage& stored = *updated;
  sender::emit_chat_message(app, stored);
  sender::emit_transfer_event(app, stored, stored.file_size.value_or(0), stored.transferred, MessageStatus::Failed);
}

void spawn_upload(AppHandle& app, const std::shared_ptr<AppState>& state, sender::UploadStart start) {
  UploadJob job{.app = &app,
                .state = state,
                .peer = std::move(start.peer),
                .path = std::move(start.path),
                .message = std::move(start.message),
                .size = start.size,
                .control = std::move(start.control)};
  log_upload_line(app, "spawn id=" + job.message.id + " file=" + job.message.file_name.value_or("") +
                           " size=" + std::to_string(job.size) + " path=" + job.path.string());
  asio::co_spawn(state->executor, upload_file(std::move(job)), asio::detached);
}

sender::UploadSpawner upload_spawner() {
  return [](AppHandle& app, const std::shared_ptr<AppState>& state, sender::UploadStart start) {
    spawn_upload(app, state, std::move(start));
  };
}

StopReason stop_reason(const UploadJob& job) {
  if (job.state->transfers.is_transfer_cancelled(job.message.id)) return StopReason::Cancelled;
  // Absent is not superseded: nobody may steer the task then, but it still
  // owns the record.
  auto current = job.state->transfers.send_control_for(job.message.id);
  if (current && current != job.control) return StopReason::Superseded;
  return StopReason::None;
}

asio::awaitable<StopReason> hold_while_paused(UploadJob& job) {
  StopReason reason = StopReason::None;
  for (;;) {
    if (!job.control->is_paused()) {
      reason = stop_reason(job);
      break;
    }
    const bool woken = co_await job.control->wake.wait(kPausedRecordCheck);
    if (woken) continue;
    reason = stop_reason(job);
    if (reason != StopReason::None) break;
    if (!record_exists(*job.state, job.message.id)) {
      reason = StopReason::Removed;
      break;
    }
  }
  if (reason != StopReason::None) job.stopped = reason;
  co_return reason;
}

namespace {

// A request that was on its way when the transfer was paused (a lost link
// pauses it while the request still hangs) can fail only after a resume;
// that failure says nothing about the transfer, which goes on from the
// receiver's resume point.
asio::awaitable<UploadOutcome> upload_chunked_through_pauses(UploadJob& job) {
  for (;;) {
    const std::uint64_t pauses = job.control->pauses();
    UploadOutcome sent = co_await upload_file_chunked(job);
    if (sent || stop_reason(job) != StopReason::None || job.control->is_paused() || job.control->pauses() == pauses) {
      co_return sent;
    }
    log_upload_line(*job.app, "id=" + job.message.id + " resumed after a pause; going on err=" + sent.error());
  }
}

}  // namespace

asio::awaitable<void> upload_file(UploadJob job) {
  AppHandle& app = *job.app;
  AppState& state = *job.state;
  const std::string& id = job.message.id;
  const std::string file_name = job.message.file_name.value_or("");

  co_await state.transfers.upload_slots().acquire();
  runtime::Permit slot(&state.transfers.upload_slots());

  log_upload_line(app, "id=" + id + " waiting pause gate");
  const StopReason at_gate = co_await hold_while_paused(job);
  const bool chunked = job.size >= SINGLE_UPLOAD_LIMIT;
  log_upload_line(
      app, "id=" + id + " gate passed mode=" + (chunked ? "chunked" : "single") + " size=" + std::to_string(job.size));

  UploadOutcome outcome;
  if (at_gate != StopReason::None) {
    log_upload_line(app, "id=" + id + " cancelled before start");
    outcome = std::unexpected(cancelled_text());
  } else if (chunked) {
    outcome = co_await upload_chunked_through_pauses(job);
  } else {
    UploadOutcome sent = co_await upload_file_single(job);
    outcome = std::move(sent);
  }

  // From here on nobody can pause or resume this task; it keeps its control
  // registered until the record shows the outcome, so a restart never races
  // with the final write.
  const bool was_paused = job.control->is_paused();
  job.control->cancel();

  if (outcome) {
    log_upload_line(app, "done id=" + id + " file=" + file_name + " size=" + std::to_string(job.size));
    if (const auto stored = set_final_status(state, job, MessageStatus::Done, job.size)) {
      sender::emit_chat_message(app, *stored);
      sender::emit_transfer_event(app, *stored, job.size, job.size, MessageStatus::Done);
    }
    // A cancel of the receiver that came too late to stop this task is moot.
    if (stop_reason(job) != StopReason::Superseded) (void)state.transfers.take_peer_cancel(id);
  } else {
    StopReason reason = stop_reason(job);
    if (reason == StopReason::None) reason = job.stopped;
    // Failed or paused; a chunked upload is kept resumable when the peer
    // cannot be reached. The probe takes a while, and a cancel that comes
    // meanwhile still wins over what it found.
    bool failed = false;
    if (reason == StopReason::None && !was_paused) {
      if (!chunked) {
        failed = true;
      } else if (job.peer.port != 0) {
        failed = co_await peer_answers(job);
        reason = stop_reason(job);
      }
    }
    const bool cancelled = reason == StopReason::Cancelled;
    log_upload_line(app, "failed id=" + id + " file=" + file_name + " cancelled=" + flag(cancelled) +
                             " paused=" + flag(was_paused) + " err=" + outcome.error());
    if (cancelled) {
      // The record is the business of whoever cancelled: gone when this
      // device's user did, failed when the receiver did.
      state.transfers.clear_transfer_cancelled(id);
      if (state.transfers.take_peer_cancel(id)) fail_peer_cancelled(app, state, id);
    } else if (reason != StopReason::None) {
      // A newer task owns the record, or there is no record any more.
    } else if (failed) {
      mark_failed(app, state, job, outcome.error());
    } else {
      mark_paused(app, state, job);
    }
    // A cancel of the receiver that comes from here on is left to the
    // cancel route, which waits for this task to end and then fails the
    // record if it stands paused.
  }

  state.transfers.clear_progress_throttle(id);
  state.transfers.remove_send_control_if(id, job.control.get());
}

void emit_upload_progress(AppHandle& app, AppState& state, const TransferProgress& progress) {
  app.events().emit("transfer", write_transfer_progress(progress));
  if (!state.transfers.progress_write_due(progress.id, util::now_millis(), kProgressWriteIntervalMs)) return;
  state.history->set_message_status_and_progress(progress.id, progress.status.value(), progress.transferred);
}

TransferProgress job_progress(const UploadJob& job, std::uint64_t transferred, MessageStatus status) {
  return TransferProgress{.id = job.message.id,
                          .peer_id = job.message.peer_id,
                          .direction = "out",
                          .file_name = job.message.file_name.value_or(""),
                          .size = job.size,
                          .transferred = transferred,
                          .status = status};
}

void log_upload_line(AppHandle& app, std::string_view line) {
  app.events().emit("upload-log", json::to_json("[upload] " + std::string(line)));
}

std::string describe_request_error(std::string_view key, const net::HttpError& error) {
  return i18n::translate(key) + ": " + error.describe();
}

UploadMeta build_upload_meta(const UploadJob& job) {
  return UploadMeta{.id = job.message.id,
                    .file_name = job.message.file_name.value_or(""),
                    .size = job.size,
                    .from = job.state->self_id,
                    .from_name = job.state->settings.nickname(),
                    .from_ip = util::detect_local_ip(),
                    .ts = job.message.ts,
                    .batch_id = job.message.batch_id};
}

}  // namespace corvane::uploader
