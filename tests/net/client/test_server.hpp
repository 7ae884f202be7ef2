#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the tests of the peer client and
// of the code that talks to peers: it records every request and answers as
// its handler says (an answer, after a delay, or by closing or hanging).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace corvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Which connection it came on: 1 for the first the server accepted.
  unsigned connection = 0;

  std::optional<std::string> header(std::string_view name) const;
};

struct TestAnswer {
  enum class Kind { Answer, Close, Hang };
  Kind kind = Kind::Answer;
  unsigned status = 200;
  std::string body = R"({"ok":true})";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  // The answer keeps the connection open for the next request.
  bool keep_open = false;

  static TestAnswer ok() { return {}; }
  static TestAnswer status_only(unsigned status, std::string body = "") {
    return {.status = status, .body = std::move(body), .content_type = "text/plain"};
  }
  // Reads the request, then closes the connection without a word.
  static TestAnswer close() { return {.kind = Kind::Close}; }
  // Reads the request and never answers (until the server stops).
  static TestAnswer hang() { return {.kind = Kind::Hang}; }
};

class TestHttpServer {
 public:
  using Handler = std::function<TestAnswer(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at a free port; serves on `executor`.
  TestHttpServer(const boost::asio::any_io_executor& executor, Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Stops listening and closes every open connection.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t closed_port();

// Runs the loop until `done` holds or `limit` passes; true when it held.
// Transfers on a loaded machine get longer than the usual wait.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return test_support::wait_for(io, done, limit);
}

// Runs one coroutine to its end on `io` and returns its result.
template <class T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task,
           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto result = std::make_shared<std::optional<T>>();
  auto failure = std::make_shared<std::exception_ptr>();
  auto finished = std::make_shared<bool>(false);
  boost::asio::co_spawn(io, std::move(task), [=](std::exception_ptr e, T value) {
    if (e)
      *failure = e;
    else
      result->emplace(std::move(value));
    *finished = true;
  });
  if (!run_until(
          io, [&] { return *finished; }, limit))
    throw std::runtime_error("task did not finish in time");
  if (*failure) std::rethrow_exception(*failure);
  return std::move(**result);
}

inline void run_task(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto failure = std::make_shared<std::exception_ptr>();
  auto finished = std::make_shared<bool>(false);
  boost::asio::co_spawn(io, std::move(task), [=](std::exception_ptr e) {
    *failure = e;
    *finished = true;
  });
  if (!run_until(
          io, [&] { return *finished; }, limit))
    throw std::runtime_error("task did not finish in time");
  if (*failure) std::rethrow_exception(*failure);
}

}  // namespace corvane::testing
