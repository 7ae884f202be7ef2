#pragma once

// Blocking work (a library that does its own I/O) run on a thread of its own,
// so the event loop keeps turning; the awaiting coroutine resumes on its own
// executor with the result.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvane::runtime {

// Not a coroutine itself, so `work` is never a coroutine parameter (g++ 12
// destroys those twice); await the result into a local.
template <class F>
auto on_worker_thread(F work) {
  using Result = std::invoke_result_t<F&>;
  auto start = [](auto handler, F work) {
    std::thread([work = std::move(work), handler = std::move(handler)]() mutable {
      Result result = work();
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }).detach();
  };
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result)>(
      std::move(start), boost::asio::use_awaitable, std::move(work));
}

}  // namespace corvane::runtime
