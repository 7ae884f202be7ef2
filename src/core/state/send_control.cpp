/*
 * Keeps the pause and cancel flags of a send under one mutex and notifies wake only after
 * releasing it, so a woken waiter does not block on that lock.
 */
#include "core/state/send_control.hpp"

namespace corvane {

std::expected<void, std::string> SendControl::set_paused(bool paused, const std::string& ended_text) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return std::unexpected(ended_text);
    // Counts changes into pause, not calls: pause, pause, resume, pause gives 2.
    if (paused && !paused_) ++pauses_;
    paused_ = paused;
  }
  if (!paused) wake.notify();
  return {};
}

void SendControl::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake.notify();
}

void SendControl::cancel() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    cancelled_ = true;
  }
  wake.notify();
}

bool SendControl::is_paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

std::uint64_t SendControl::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

bool SendControl::is_cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace corvane
