/*
 * Holds the shared bookkeeping of running transfers, keyed by transfer, message or peer id. The
 * maps kept here each have their own mutex, held for one short lookup or change, and no method
 * takes two of them, so they cannot deadlock against each other. Most entries live until the
 * matching remove, clear or end call, so whoever starts something must also finish it here. Recent
 * message ids are the exception and are dropped by age.
 */
#include "core/state/transfers.hpp"

#include <algorithm>

namespace corvane {

Transfers::Transfers(const boost::asio::any_io_executor& executor, const ClockFn& clock)
    : executor_(executor), clock_(clock), upload_slots_(executor, kUploadSlots) {}

std::shared_ptr<SendControl> Transfers::register_send_control(const std::string& id) {
  auto control = std::make_shared<SendControl>(executor_);
  std::lock_guard lock(send_controls_mutex_);
  // A second registration under the same id replaces the first control without cancelling it. The
  // earlier task still holds its own shared pointer, which stays valid but can no longer be found
  // through send_control_for.
  send_controls_[id] = control;
  return control;
}

std::shared_ptr<SendControl> Transfers::send_control_for(const std::string& id) const {
  std::lock_guard lock(send_controls_mutex_);
  auto it = send_controls_.find(id);
  return it == send_controls_.end() ? nullptr : it->second;
}

void Transfers::remove_send_control(const std::string& id) {
  std::lock_guard lock(send_controls_mutex_);
  send_controls_.erase(id);
}

void Transfers::remove_send_control_if(const std::string& id, const SendControl* control) {
  std::lock_guard lock(send_controls_mutex_);
  auto it = send_controls_.find(id);
  if (it != send_controls_.end() && it->second.get() == control) send_controls_.erase(it);
}

void Transfers::mark_transfer_cancelled(const std::string& id) { cancelled_.insert(id); }

bool Transfers::is_transfer_cancelled(const std::string& id) const { return cancelled_.contains(id); }

void Transfers::clear_transfer_cancelled(const std::string& id) { cancelled_.erase(id); }

void Transfers::set_receive_paused_flag(const std::string& id, bool paused) {
  if (paused)
    paused_receives_.insert(id);
  else
    paused_receives_.erase(id);
}

bool Transfers::is_receive_paused(const std::string& id) const { return paused_receives_.contains(id); }

void Transfers::touch_receive_activity(const std::string& id) {
  const auto now = clock_();
  std::lock_guard lock(activity_mutex_);
  receive_activity_[id] = now;
}

std::optional<Transfers::Clock::duration> Transfers::receive_idle_time(const std::string& id) const {
  const auto now = clock_();
  std::lock_guard lock(activity_mutex_);
  auto it = receive_activity_.find(id);
  // No entry means no activity was noted since the last clear, which differs from an idle time of
  // zero.
  if (it == receive_activity_.end()) return std::nullopt;
  return now - it->second;
}

void Transfers::clear_receive_activity(const std::string& id) {
  std::lock_guard lock(activity_mutex_);
  receive_activity_.erase(id);
}

// Check and mark are a single call, so there is no gap between asking and claiming. The claim
// lasts until end_pending_flush, which must also run when the flush fails.
bool Transfers::try_begin_pending_flush(const std::string& peer_id) { return pending_flush_.insert(peer_id); }

void Transfers::end_pending_flush(const std::string& peer_id) { pending_flush_.erase(peer_id); }

bool Transfers::claim_recent_message_id(const std::optional<std::string>& id) {
  if (!id || id->empty()) return true;
  const auto now = clock_();
  std::lock_guard lock(recent_mutex_);
  // Old ids are dropped on each claim, which keeps the map bounded by the traffic of one window.
  // Whole seconds count: at 599.9 s an id is still a duplicate, at 600 s it is new again.
  std::erase_if(recent_message_ids_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kRecentMessageWindow;
  });
  // A duplicate does not refresh the stored time, so the window runs from the first sighting.
  return recent_message_ids_.emplace(*id, now).second;
}

bool Transfers::progress_write_due(const std::string& id, std::int64_t now_ms, std::int64_t interval_ms) {
  std::lock_guard lock(progress_mutex_);
  auto it = progress_writes_.find(id);
  if (it == progress_writes_.end()) {
    progress_writes_.emplace(id, now_ms);
    return true;
  }
  // With a last write at 1000 and an interval of 500, 1400 is refused and 1500 passes and becomes
  // the new stamp. A clock set back gives 0 rather than a negative span.
  const std::int64_t passed = std::max<std::int64_t>(0, now_ms - it->second);
  if (passed < interval_ms) return false;
  it->second = now_ms;
  return true;
}

void Transfers::clear_progress_throttle(const std::string& id) {
  std::lock_guard lock(progress_mutex_);
  progress_writes_.erase(id);
}

void Transfers::note_peer_cancel(const std::string& id) { peer_cancels_.insert(id); }

// Taking erases the note, so one note is handed out once.
bool Transfers::take_peer_cancel(const std::string& id) { return peer_cancels_.erase(id); }

bool Transfers::try_claim_restart(const std::string& id) { return restarts_.insert(id); }

void Transfers::end_restart(const std::string& id) { restarts_.erase(id); }

}  // namespace corvane
