#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

#include "common/runtime/wake.hpp"

namespace corvane {

// Pause and cancel of one running outgoing transfer, shared by the commands
// that steer it and the task that transfers. The wake-up keeps a signal given
// while the task does not wait yet.
class SendControl {
 public:
  explicit SendControl(const boost::asio::any_io_executor& ex) : wake(ex) {}

  // Fails with `ended_text` (the translated "common.transferEnded") once the
  // transfer is cancelled, and changes nothing then.
  std::expected<void, std::string> set_paused(bool paused, const std::string& ended_text);
  void resume();
  void cancel();
  bool is_paused() const;
  bool is_cancelled() const;
  // How many times the transfer was paused so far: a task that sees it
  // change across a request knows the request ran through a pause.
  std::uint64_t pauses() const;

  runtime::WakeUp wake;

 private:
  mutable std::mutex mutex_;
  bool paused_ = false;
  bool cancelled_ = false;
  std::uint64_t pauses_ = 0;
};

}  // namespace corvane
