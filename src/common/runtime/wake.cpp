#include "common/runtime/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

WakeUp::WakeUp(const asio::any_io_executor& ex) : channel_(ex, 1) {}

void WakeUp::notify() {
  // A full channel already holds the one kept signal.
  channel_.try_send(boost::system::error_code{});
}

asio::awaitable<void> WakeUp::wait() {
  co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<bool> WakeUp::wait(std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto result = co_await (channel_.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return result.index() == 0;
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
