#pragma once

// Blocking work (a library that does its own I/O) run on a thread of its own,
// so the event loop keeps turning; the awaiting coroutine resumes on its own
// executor with the result.

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvane::runtime {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_worker_thread(F work) {
  using Result = std::invoke_result_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto start = [work = std::move(work), executor](auto handler) mutable {
    std::thread([work = std::move(work), executor, handler = std::move(handler)]() mutable {
      Result result = work();
      boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }).detach();
  };
  Result result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result)>(
      std::move(start), boost::asio::use_awaitable);
  co_return result;
}

}  // namespace corvane::runtime
