// A request body copied into a file over a real socket on 127.0.0.1: bodies
// that end inside one pipe's worth or span many, senders that pause, stop or
// vanish, files that refuse the fast way or the bytes. Loopback only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "net/server/http_client.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/receive_common.hpp"
#include "served_routes.hpp"

namespace corvane::server::testing {
namespace {

std::string fault_name(StreamFault f) {
  switch (f) {
    case StreamFault::None:
      return "none";
    case StreamFault::Stream:
      return "stream";
    case StreamFault::Write:
      return "write";
    case StreamFault::TooLong:
      return "too long";
    case StreamFault::Stopped:
      return "stopped";
  }
  return "?";
}

// Copies the body into the file named by x-path (opened for appending with
// x-append), at most x-limit bytes; answers what became of it.
boost::asio::awaitable<PeerResponse> sink(ServerContext, PeerRequest& req) {
  const auto& h = req.message;
  const std::string path(h["x-path"]);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (h["x-append"] == "1" ? O_APPEND : O_TRUNC);
  util::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) co_return text_response(http::status::internal_server_error, "open failed");
  std::vector<char> buffer;
  const auto limit = std::stoull(std::string(h["x-limit"]));
  auto out = co_await stream_body_to_file(*req.body, fd.get(), 0, limit, {}, buffer, nullptr);
  co_return json_value_response({{"written", out.written}, {"fault", fault_name(out.fault)}, {"error", out.error}});
}

enum class Ending { Whole, Closes, FallsSilent };

struct BodyCase {
  std::string name;
  std::size_t declared;
  std::size_t sent;   // bytes the client sends of the declared body
  std::size_t piece;  // written in pieces of this size ...
  int pause_ms;       // ... with this pause between them
  Ending ending;
  std::uint64_t limit;
  bool append = false;  // the file is opened for appending, which splice refuses
  std::string file;     // a fixed file instead of the test's own
  std::uint64_t written;
  std::string fault;
  std::string error = "";
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::uint64_t kNoLimit = 1ull << 40;

// A silent sender is given up on quickly.
ServerLimits quick_body_window() {
  ServerLimits limits;
  limits.body_window = std::chrono::milliseconds(400);
  return limits;
}

class BodyToFile : public ::testing::TestWithParam<BodyCase> {
 protected:
  Fixture f;
  ServedRoutes served{f, Router({{http::verb::post, "/sink", sink, Callers::Any, BodyMode::Stream}}),
                      quick_body_window(), 2};
};

TEST_P(BodyToFile, KeepsExactlyTheBytesThatCame) {
  const BodyCase& c = GetParam();
  const fs::path target = c.file.empty() ? f.dir.path / "body.bin" : fs::path(c.file);
  const std::string body = pattern(c.sent, 7);
  Client client(served.endpoint());
  client.write_raw("POST /sink HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(c.declared) +
                   "\r\nx-path: " + target.string() + "\r\nx-limit: " + std::to_string(c.limit) +
                   "\r\nx-append: " + (c.append ? "1" : "0") + "\r\n\r\n");
  for (std::size_t at = 0; at < body.size(); at += c.piece) {
    if (at > 0 && c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    client.write_raw(std::string_view(body).substr(at, c.piece));
  }
  if (c.ending == Ending::Closes) client.shutdown_send();
  if (c.ending == Ending::FallsSilent) {
    // A timed-out body has no answer: the connection is dropped.
    EXPECT_TRUE(client.closed_by_server());
  } else {
    const Reply reply = client.read();
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const auto out = nlohmann::json::parse(reply.body);
    EXPECT_EQ(out["fault"], c.fault) << out["error"];
    EXPECT_EQ(out["written"], c.written);
    if (!c.error.empty()) {
      EXPECT_EQ(out["error"], c.error);
    }
  }
  if (c.file.empty()) {
    EXPECT_EQ(read_file(target), body.substr(0, c.written));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyToFile,
    ::testing::Values(
        BodyCase{"EndsInsideOnePipe", 1000, 1000, 1000, 0, Ending::Whole, kNoLimit, false, "", 1000, "none"},
        BodyCase{"OnePipeAndAByte", kMiB + 1, kMiB + 1, kMiB + 1, 0, Ending::Whole, kNoLimit, false, "", kMiB + 1,
                 "none"},
        BodyCase{"ManyPipesInPausedPieces", 3 * kMiB + 123, 3 * kMiB + 123, 256 * 1024 + 3, 3, Ending::Whole, kNoLimit,
                 false, "", 3 * kMiB + 123, "none"},
        // Past the bytes taken without a turn through the executor: the turn
        // finds the bytes already there.
        BodyCase{"LongerThanOneTurn", 17 * kMiB + 7, 17 * kMiB + 7, 17 * kMiB + 7, 0, Ending::Whole, kNoLimit, false,
                 "", 17 * kMiB + 7, "none"},
        BodyCase{"TricklesInSmallPieces", 40'000, 40'000, 1'000, 1, Ending::Whole, kNoLimit, false, "", 40'000, "none"},
        BodyCase{"SenderClosesHalfway", 2 * kMiB, 300'000, 64 * 1024, 0, Ending::Closes, kNoLimit, false, "", 300'000,
                 "stream"},
        BodyCase{"SenderFallsSilent", 2 * kMiB, 500'000, 100'000, 0, Ending::FallsSilent, kNoLimit, false, "", 500'000,
                 "stream"},
        BodyCase{"FileRefusesSplice", 3 * kMiB + 5, 3 * kMiB + 5, 512 * 1024, 1, Ending::Whole, kNoLimit, true, "",
                 3 * kMiB + 5, "none"},
        BodyCase{"MoreThanTheLimit", 2 * kMiB, 2 * kMiB, 2 * kMiB, 0, Ending::Whole, kMiB + 10, false, "", kMiB + 10,
                 "too long"},
        BodyCase{"FileRefusesTheBytes", 2 * kMiB, 2 * kMiB, 2 * kMiB, 0, Ending::Whole, kNoLimit, false, "/dev/full", 0,
                 "write", system_error_text(ENOSPC)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::server::testing
