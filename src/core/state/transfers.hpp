#pragma once

// Everything the running transfers of this device share: the controls of
// outgoing ones, the cancelled and paused ids, receive activity, the upload
// slots, offline-queue flushes, recently seen message ids, the throttle of
// progress writes, cancels noted from the receiver and restarts under way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/runtime/wake.hpp"
#include "core/state/id_set.hpp"
#include "core/state/send_control.hpp"

namespace corvane {

inline constexpr std::size_t kUploadSlots = 4;
// An incoming message id seen again within this time is a duplicate.
inline constexpr std::chrono::seconds kRecentMessageWindow{600};

class Transfers {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFn = std::function<Clock::time_point()>;

  // `clock` belongs to the caller and outlives this object.
  Transfers(const boost::asio::any_io_executor& executor, const ClockFn& clock);

  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  std::shared_ptr<SendControl> register_send_control(const std::string& id);
  std::shared_ptr<SendControl> send_control_for(const std::string& id) const;
  void remove_send_control(const std::string& id);
  // Removes the id's control only while it is still `control`, so a finishing
  // task never drops the control of the task that replaced it.
  void remove_send_control_if(const std::string& id, const SendControl* control);

  void mark_transfer_cancelled(const std::string& id);
  bool is_transfer_cancelled(const std::string& id) const;
  void clear_transfer_cancelled(const std::string& id);

  void set_receive_paused_flag(const std::string& id, bool paused);
  bool is_receive_paused(const std::string& id) const;

  void touch_receive_activity(const std::string& id);
  std::optional<Clock::duration> receive_idle_time(const std::string& id) const;
  void clear_receive_activity(const std::string& id);

  // Four uploads run at once; the others wait for a slot.
  runtime::Semaphore& upload_slots() { return upload_slots_; }

  bool try_begin_pending_flush(const std::string& peer_id);
  void end_pending_flush(const std::string& peer_id);

  // False when the id was seen within the last 600 s; an absent or empty id
  // always passes.
  bool claim_recent_message_id(const std::optional<std::string>& id);

  // True when the id's progress may be written to the history at `now_ms`
  // (Unix ms), at most once per `interval_ms`; a time in the future counts as
  // no time passed. A true answer stamps the id.
  bool progress_write_due(const std::string& id, std::int64_t now_ms, std::int64_t interval_ms);
  void clear_progress_throttle(const std::string& id);

  // The receiving device cancelled the transfer; whoever takes the note
  // records it.
  void note_peer_cancel(const std::string& id);
  bool take_peer_cancel(const std::string& id);

  // One restart of an id at a time: false when one is already under way.
  bool try_claim_restart(const std::string& id);
  void end_restart(const std::string& id);

 private:
  const boost::asio::any_io_executor executor_;
  const ClockFn& clock_;

  mutable std::mutex send_controls_mutex_;
  std::unordered_map<std::string, std::shared_ptr<SendControl>> send_controls_;
  IdSet cancelled_;
  IdSet paused_receives_;
  mutable std::mutex activity_mutex_;
  std::unordered_map<std::string, Clock::time_point> receive_activity_;
  runtime::Semaphore upload_slots_;
  IdSet pending_flush_;
  std::mutex recent_mutex_;
  std::unordered_map<std::string, Clock::time_point> recent_message_ids_;
  std::mutex progress_mutex_;
  // Message id to the Unix milliseconds of its last progress write.
  std::unordered_map<std::string, std::int64_t> progress_writes_;
  IdSet peer_cancels_;
  IdSet restarts_;
};

}  // namespace corvane
