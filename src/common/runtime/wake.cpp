#include "common/runtime/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

// A waiter sleeps on its own timer; notify() marks it woken and cancels the
// timer on the timer's executor (timers are not safe to touch across threads).
struct WakeUp::Waiter {
  std::shared_ptr<asio::steady_timer> timer;
  bool woken = false;
};

WakeUp::WakeUp(const asio::any_io_executor& ex) : executor_(ex) {}

void WakeUp::notify() {
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      signalled_ = true;
      return;
    }
    w = waiters_.front();
    waiters_.pop_front();
    w->woken = true;
  }
  asio::post(w->timer->get_executor(), [t = w->timer] { t->cancel(); });
}

asio::awaitable<bool> WakeUp::wait(std::chrono::milliseconds timeout) {
  auto w = std::make_shared<Waiter>();
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(mutex_);
    if (signalled_) {
      signalled_ = false;
      co_return true;
    }
    w->timer = std::make_shared<asio::steady_timer>(ex, timeout);
    waiters_.push_back(w);
  }
  co_await w->timer->async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  if (w->woken) co_return true;
  std::erase(waiters_, w);
  co_return false;
}

asio::awaitable<void> WakeUp::wait() {
  for (;;) {
    // g++ 12 miscompiles some co_await inside a condition: keep it in a local.
    const bool woken = co_await wait(std::chrono::hours(24));
    if (woken) co_return;
  }
}

Semaphore::Semaphore(const asio::any_io_executor& ex, std::size_t permits) : tokens_(ex, permits), available_(permits) {
  for (std::size_t i = 0; i < permits; ++i) tokens_.try_send(boost::system::error_code{});
}

asio::awaitable<void> Semaphore::acquire() {
  co_await tokens_.async_receive(asio::as_tuple(asio::use_awaitable));
  --available_;
}

bool Semaphore::try_acquire() {
  if (!tokens_.try_receive([](boost::system::error_code) {})) return false;
  --available_;
  return true;
}

void Semaphore::release() {
  ++available_;
  tokens_.try_send(boost::system::error_code{});
}

}  // namespace corvane::runtime
