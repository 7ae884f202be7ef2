/*
 * Checks two coroutine primitives on a real io_context: a wake-up signal with a timed wait, and a
 * counting semaphore. Each test spawns its coroutines first and then calls run(), which drives
 * them on the test's own thread and returns once no work is left. Results are read only after
 * that, so plain variables captured by reference need no locking.
 */
#include "common/runtime/wake.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WakeUp, KeepsOneSignalGivenWhileNobodyWaits) {
  asio::io_context io;
  WakeUp wake(io.get_executor());
  wake.notify();
  wake.notify();  // still one signal
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await wake.wait(50ms));  // the kept signal
        results.push_back(co_await wake.wait(50ms));  // nothing left: times out
      },
      asio::detached);
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(WakeUp, ASignalAfterATimedOutWaitIsKept) {
  asio::io_context io;
  WakeUp wake(io.get_executor());
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        results.push_back(co_await wake.wait(10ms));
        // The wait that timed out must not stay registered, or it would swallow this signal and
        // the next wait would time out as well.
        wake.notify();
        results.push_back(co_await wake.wait(10ms));
      },
      asio::detached);
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

TEST(WakeUp, WakesAWaiter) {
  asio::io_context io;
  WakeUp wake(io.get_executor());
  bool woken = false;
  // The five-second limit is far above the 10 ms of the second coroutine, so true means the signal
  // arrived and not that the time ran out.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { woken = co_await wake.wait(5s); }, asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(io, 10ms);
        co_await t.async_wait(asio::use_awaitable);
        wake.notify();
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(woken);
}

TEST(Semaphore, NeverMoreThanItsPermits) {
  asio::io_context io;
  Semaphore sem(io.get_executor(), 4);
  int running = 0, peak = 0, done = 0;
  for (int i = 0; i < 6; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await sem.acquire();
          // Created only after acquire() has succeeded, since its destructor gives the permit back
          // at the end of the coroutine.
          Permit permit(&sem);
          // The count is raised while the permit is held, and the timer below keeps it held so
          // that the coroutines overlap. With six of them and four permits the peak must be
          // exactly 4: higher breaks the limit, lower means permits went unused.
          peak = std::max(peak, ++running);
          asio::steady_timer t(io, 5ms);
          co_await t.async_wait(asio::use_awaitable);
          --running;
          ++done;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(peak, 4);
  EXPECT_EQ(done, 6);
  EXPECT_EQ(sem.available(), 4u);
  // Taken without a Permit object, so nothing returns it and the count stays at 3.
  EXPECT_TRUE(sem.try_acquire());
  EXPECT_EQ(sem.available(), 3u);
}

}  // namespace
}  // namespace corvane::runtime
