#pragma once

// Waiting in tests without fixed sleeps. With an event loop the loop runs
// until the condition holds, so the test resumes on the handler that made it
// true; without one (work on other threads or in other processes) the
// condition is polled with a back-off that starts at a few microseconds.

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <utility>

namespace corvane::test_support {

using namespace std::chrono_literals;

// The longest a loop or a poll waits between two looks at the condition.
inline constexpr std::chrono::milliseconds kWaitSlice{10};

// ThreadSanitizer runs the code several times slower than the test build the
// time limits were set for: its waits are longer by this much. A limit only
// bounds a wait, so this never changes what a passing test checks.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

namespace detail {
class Backoff {
 public:
  void pause() {
    if (delay_ == std::chrono::microseconds::zero()) {
      std::this_thread::yield();
      delay_ = std::chrono::microseconds(20);
      return;
    }
    std::this_thread::sleep_for(delay_);
    delay_ = std::min<std::chrono::microseconds>(delay_ * 2, kWaitSlice);
  }
  void reset() { delay_ = {}; }

 private:
  std::chrono::microseconds delay_{};
};
}  // namespace detail

// Polls `pred` until it holds or `timeout` passes; true when it held.
template <class Pred>
bool wait_for(Pred&& pred, std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout * kSlowdown;
  detail::Backoff backoff;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    backoff.pause();
  }
  return true;
}

namespace detail {
template <class Pred>
bool run_until(boost::asio::io_context& io, Pred&& pred, std::chrono::steady_clock::time_point until) {
  Backoff backoff;
  if (io.stopped()) io.restart();
  while (!pred()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    const auto slice = std::min<std::chrono::steady_clock::duration>(until - now, kWaitSlice);
    if (io.run_one_for(slice) > 0) {
      backoff.reset();
      continue;
    }
    if (io.stopped()) {
      io.restart();
      backoff.pause();
    }
  }
  return true;
}
}  // namespace detail

// Runs `io` on this thread until `pred` holds or `timeout` passes; true when
// it held. A loop that runs out of work is restarted, and then waited on by
// polling, as the condition may depend on another thread.
template <class Pred>
bool wait_for(boost::asio::io_context& io, Pred&& pred, std::chrono::milliseconds timeout = 5s) {
  return detail::run_until(io, pred, std::chrono::steady_clock::now() + timeout * kSlowdown);
}

// Runs `io` for `time` whatever happens: for checks that something does not
// happen within a while.
inline void run_for(boost::asio::io_context& io, std::chrono::milliseconds time) {
  detail::run_until(
      io, [] { return false; }, std::chrono::steady_clock::now() + time);
}

}  // namespace corvane::test_support
