/*
 * Restarts an outgoing upload under its message id. Both entry points first claim the id, then try
 * to wake the task registered for it, and start a new task only when none is left. They differ
 * when the old task is ending: the coroutine polls until it has gone, the plain function returns
 * an error at once. The transfers table ties this together, as it holds both the claims and the
 * control through which a task is seen, woken or found cancelled.
 */
#include "net/uploader/restart.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "common/i18n/translations.hpp"
#include "net/sender/outgoing.hpp"
#include "net/uploader/upload_task.hpp"

namespace corvane::uploader {

namespace asio = boost::asio;

namespace {

// How often a waiting restart looks whether the ending task has gone.
constexpr std::chrono::milliseconds kEndingPoll{20};

// Holds the id's restart while it lives.
class RestartClaim {
 public:
  RestartClaim(Transfers& transfers, std::string id) : transfers_(transfers), id_(std::move(id)) {
    held_ = transfers_.try_claim_restart(id_);
  }
  ~RestartClaim() {
    // A claim that was refused must not release the id, since that would free it while the other
    // restart is still at work.
    if (held_) transfers_.end_restart(id_);
  }
  RestartClaim(const RestartClaim&) = delete;
  RestartClaim& operator=(const RestartClaim&) = delete;
  explicit operator bool() const { return held_; }

 private:
  // Must outlive the claim. In restart_upload the state pointer taken by value keeps it alive
  // across the wait.
  Transfers& transfers_;
  std::string id_;
  bool held_ = false;
};

ChatMessage store_sending(AppHandle& app, AppState& state, const RestartRequest& request, bool new_size) {
  ChatMessage m = request.record;
  m.status = MessageStatus::Sending;
  m.error_message.reset();
  if (new_size) m.file_size = request.size;
  // What the history returns is emitted, not the local copy, so listeners see the record as
  // stored.
  ChatMessage stored = state.history->upsert_history_message(m);
  sender::emit_chat_message(app, stored);
  if (request.emit_transfer) {
    sender::emit_transfer_event(app, stored, stored.file_size.value_or(request.size), stored.transferred,
                                MessageStatus::Sending);
  }
  return stored;
}

// Wakes the task that still runs the id; none when no task runs or it is
// already ending.
std::optional<Restarted> resume_running(AppHandle& app, AppState& state, const RestartRequest& request) {
  auto control = state.transfers.send_control_for(request.record.id);
  if (!control) return std::nullopt;
  // The task can begin to end after the lookup, so a refused wake counts as no running task. The
  // record is touched only once the wake has succeeded.
  if (!control->set_paused(false, i18n::translate("common.transferEnded"))) return std::nullopt;
  return Restarted{Restart::Resumed, store_sending(app, state, request, false)};
}

std::expected<Restarted, std::string> start_new(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                const RestartRequest& request) {
  // Comes first because the new task is started with the stored record.
  ChatMessage stored = store_sending(app, *state, request, true);
  auto started =
      sender::start_file_send(app, state, request.peer, request.path, stored, request.size, upload_spawner());
  if (!started) return std::unexpected(std::move(started.error()));
  return Restarted{Restart::Started, std::move(stored)};
}

}  // namespace

TaskState upload_task_state(const Transfers& transfers, const std::string& id) {
  auto control = transfers.send_control_for(id);
  if (!control) return TaskState::None;
  // A cancelled control that is still registered marks a task that has not finished leaving.
  return control->is_cancelled() ? TaskState::Ending : TaskState::Running;
}

asio::awaitable<bool> wait_for_ending_upload(std::shared_ptr<AppState> state, std::string id,
                                             std::chrono::milliseconds limit) {
  auto ending = state->transfers.send_control_for(id);
  if (!ending || !ending->is_cancelled()) co_return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Compares with the control seen at the start: a new task under the same id also means that
    // the old one has gone. Looking before the deadline test gives even a zero limit one check
    // after entry.
    if (state->transfers.send_control_for(id) != ending) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(kEndingPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<std::expected<Restarted, std::string>> restart_upload(AppHandle& app, std::shared_ptr<AppState> state,
                                                                      RestartRequest request) {
  // Held until the coroutine ends, the wait included, so a second restart meanwhile gets Busy.
  RestartClaim claim(state->transfers, request.record.id);
  if (!claim) co_return Restarted{Restart::Busy, request.record};
  if (auto resumed = resume_running(app, *state, request)) co_return *resumed;
  if (upload_task_state(state->transfers, request.record.id) == TaskState::Ending) {
    const bool gone = co_await wait_for_ending_upload(state, request.record.id);
    if (!gone) co_return std::unexpected(i18n::translate("common.transferEnded"));
    // The wait suspends, and another task may have taken the id by then. The state is therefore
    // read afresh: a running task is woken, an ending one refused, and only a free id gets a new
    // task.
    if (auto resumed = resume_running(app, *state, request)) co_return *resumed;
    if (upload_task_state(state->transfers, request.record.id) == TaskState::Ending)
      co_return std::unexpected(i18n::translate("common.transferEnded"));
  }
  co_return start_new(app, state, request);
}

std::expected<Restarted, std::string> restart_upload_now(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                         RestartRequest request) {
  RestartClaim claim(state->transfers, request.record.id);
  if (!claim) return Restarted{Restart::Busy, request.record};
  if (auto resumed = resume_running(app, *state, request)) return *resumed;
  // Without a coroutine there is no way to wait here, so an ending task is an error and the record
  // stays as it was.
  if (upload_task_state(state->transfers, request.record.id) == TaskState::Ending)
    return std::unexpected(i18n::translate("common.transferEnded"));
  return start_new(app, state, request);
}

}  // namespace corvane::uploader
