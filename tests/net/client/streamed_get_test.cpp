#include "net/client/streamed_get.hpp"

#include <gtest/gtest.h>

#include <array>

#include "net/client/test_server.hpp"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using testing::TestAnswer;
using testing::TestHttpServer;

// What the caller does with an answer before it asks for the next file.
enum class Take { Whole, Unread };

struct Outcome {
  bool ok = false;
  unsigned status = 0;
  std::string body;
};

asio::awaitable<Outcome> fetch(StreamedGetConnection& connection, std::uint16_t port, std::string target, Take take) {
  auto opened = co_await connection.get("127.0.0.1", port, std::move(target), {});
  if (!opened) co_return Outcome{};
  Outcome out{.ok = true, .status = (*opened)->status()};
  if (take == Take::Unread) co_return out;
  std::array<char, 7> buf{};
  for (;;) {
    auto got = co_await (*opened)->read_some(buf);
    if (!got) co_return Outcome{};
    if (*got == 0) break;
    out.body.append(buf.data(), *got);
  }
  co_return out;
}

// A run of files shares one connection while the owner keeps it open and
// each answer is read to its end; a connection the owner closed under a
// request is replaced without the caller noticing, and one whose answer was
// left unread or failed is never used again.
TEST(StreamedGetConnection, KeepsOneConnectionOnlyWhileItIsInStep) {
  const TestAnswer keep{.keep_open = true};
  const TestAnswer missing_kept{.status = 404, .body = "no such file", .keep_open = true};
  struct Step {
    Take take;
    bool ok;          // the caller got an answer
    unsigned status;  // and its status
  };
  struct Case {
    const char* name;
    std::vector<TestAnswer> answers;    // the server's, in the order requests arrive
    std::vector<Step> steps;            // the requests the caller makes, in turn
    std::vector<unsigned> connections;  // the connection each arriving request came on
  };
  const Step whole{Take::Whole, true, 200};
  const Case cases[] = {
      {"kept open", {keep, keep, keep}, {whole, whole, whole}, {1, 1, 1}},
      {"closed by an answer", {keep, TestAnswer::ok(), keep}, {whole, whole, whole}, {1, 1, 2}},
      {"dropped under the next request", {keep, TestAnswer::close(), keep, keep}, {whole, whole, whole}, {1, 1, 2, 2}},
      {"answer left unread", {keep, keep, keep}, {{Take::Unread, true, 200}, whole, whole}, {1, 2, 2}},
      {"failed file unread", {missing_kept, keep}, {{Take::Unread, true, 404}, whole}, {1, 2}},
      {"dropped on a new connection", {TestAnswer::close(), keep}, {{Take::Whole, false, 0}, whole}, {1, 2}},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    std::size_t next = 0;
    TestHttpServer server(io.get_executor(), [&](const testing::RecordedRequest& r) {
      TestAnswer a = next < c.answers.size() ? c.answers[next++] : keep;
      if (a.status == 200) a.body = "body of " + r.target;
      return a;
    });
    StreamedGetConnection connection;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string target = "/file/" + std::to_string(i);
      const auto& step = c.steps[i];
      const auto got = testing::run_task(io, fetch(connection, server.port(), target, step.take));
      ASSERT_EQ(got.ok, step.ok) << c.name << " step " << i;
      EXPECT_EQ(got.status, step.status) << c.name << " step " << i;
      // Each answer reaches the request it belongs to.
      if (step.ok && step.take == Take::Whole) {
        EXPECT_EQ(got.body, "body of " + target) << c.name << " step " << i;
      }
    }
    std::vector<unsigned> seen;
    for (const auto& r : server.requests()) seen.push_back(r.connection);
    EXPECT_EQ(seen, c.connections) << c.name;
  }
}

// A kept connection asks the owner to stay open; a one-off request asks it
// to close after the answer.
TEST(StreamedGetConnection, AsksToKeepTheConnectionOnlyWhenItIsKept) {
  asio::io_context io;
  TestHttpServer server(io.get_executor(), nullptr);
  StreamedGetConnection connection;
  (void)testing::run_task(io, fetch(connection, server.port(), "/kept", Take::Whole));
  auto one_off = [&]() -> asio::awaitable<bool> {
    auto opened = co_await streamed_get("127.0.0.1", server.port(), "/once", {});
    co_return opened.has_value();
  };
  ASSERT_TRUE(testing::run_task(io, one_off()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Connection"), std::nullopt);
  EXPECT_EQ(requests[1].header("Connection"), std::optional<std::string>("close"));
}

}  // namespace
}  // namespace corvane::net
