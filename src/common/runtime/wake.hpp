#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::runtime {

// A wake-up that keeps one signal: notify() while nobody waits makes the next
// wait() return at once; several notifies before a wait count as one.
class WakeUp {
 public:
  explicit WakeUp(const boost::asio::any_io_executor& ex);
  void notify();
  // Returns true when woken, false when `timeout` passed first.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds timeout);
  boost::asio::awaitable<void> wait();

 private:
  struct Waiter;
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  bool signalled_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A counting semaphore for coroutines; acquire() yields instead of blocking.
class Semaphore {
 public:
  Semaphore(const boost::asio::any_io_executor& ex, std::size_t permits);
  boost::asio::awaitable<void> acquire();
  bool try_acquire();
  void release();
  std::size_t available() const { return available_.load(); }

 private:
  // A permit is a token in the channel.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
  std::atomic<std::size_t> available_;
};

// Holds one permit and gives it back on destruction, so a permit is never leaked.
class Permit {
 public:
  Permit() = default;
  explicit Permit(Semaphore* s) : sem_(s) {}
  Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
  Permit& operator=(Permit&& o) noexcept {
    if (this != &o) {
      reset();
      sem_ = std::exchange(o.sem_, nullptr);
    }
    return *this;
  }
  ~Permit() { reset(); }
  void reset() {
    if (sem_) std::exchange(sem_, nullptr)->release();
  }
  explicit operator bool() const { return sem_ != nullptr; }

 private:
  Semaphore* sem_ = nullptr;
};

}  // namespace corvane::runtime
