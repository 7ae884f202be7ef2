// The server bound in one network namespace and its clients in others, so
// each client is another machine as far as the server can tell: the
// scripting guard, and connections that slow or vanished clients hold.
// Made with scripts/netns; needs root and skips otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <fstream>
#include <thread>

#include "common/util/spawn.hpp"
#include "common/util/test_support.hpp"
#include "http_client.hpp"
#include "net/server/peer_server.hpp"
#include "net/server/routes.hpp"
#include "support.hpp"
#include "support/netns.hpp"

namespace corvane::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using test_support::in_namespace;
using test_support::TestNetwork;

// Runs the fixture's loop on a thread of its own while in scope.
struct Runner {
  boost::asio::io_context& io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Runner() {
    io.stop();
    thread.join();
  }
};

TEST(ServerAcrossNamespaces, AnotherHostIsRefusedTheScriptingRoutesAndKnownByItsAddress) {
  TestNetwork net("sv", 3);
  if (!net.up()) GTEST_SKIP() << "cannot make network namespaces (needs root and scripts/netns)";
  Fixture f;
  int sends = 0;
  f.hooks->send_text = [&](ChatMessage m, PeerInfo) {
    ++sends;
    return ready(m);
  };
  f.add_peer({.id = "id-1", .nickname = "Ann", .ip = "10.0.0.1", .port = 47812, .last_seen = 1, .platform = "w"});

  std::optional<tcp::acceptor> acceptor;
  in_namespace(net.ns(1), [&] { acceptor.emplace(f.io, tcp::endpoint(boost::asio::ip::address_v4::any(), 47811)); });
  serve_peer_http(f.ctx(), std::move(*acceptor));
  Runner runner{f.io};

  Reply text, file, health, message;
  ASSERT_NO_THROW(in_namespace(net.ns(2), [&] {
    const tcp::endpoint server(boost::asio::ip::make_address(net.addr(1)), 47811);
    // A refused request ends its connection, so each gets its own.
    auto send = [&](std::string_view method, std::string_view target, std::string body) {
      Client client(server);
      // Claiming a loopback Host does not make the caller local.
      client.set_host("127.0.0.1:47811");
      const std::string_view type = body.empty() ? "" : "application/json";
      // Nor does the token, should it have leaked.
      return client.request(method, target, std::move(body), type,
                            std::string(kLocalTokenHeader) + ": " + std::string(kTestLocalToken) + "\r\n");
    };
    text = send("POST", "/api/send/text", R"({"to":"Ann","text":"hi"})");
    file = send("POST", "/api/send/file", R"({"to":"Ann","path":"/etc/hostname"})");
    health = send("GET", "/api/health", "");
    message =
        send("POST", "/api/message", R"({"id":"m1","from":"peer-b","fromName":"Bob","fromIp":"127.0.0.1","text":"x"})");
  }));

  EXPECT_EQ(text.status, 403u);
  EXPECT_EQ(text.body, "");
  EXPECT_EQ(file.status, 403u);
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(message.status, 200u);
  auto peer = f.peer("peer-b");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->ip, net.addr(2));
}

// Reads a body to its end, as an upload does.
boost::asio::awaitable<PeerResponse> drain_body(ServerContext, PeerRequest& req) {
  char buf[4096];
  for (;;) {
    auto got = co_await req.body->read_some(std::span<char>(buf, sizeof buf));
    if (!got) co_return empty_response(http::status::bad_request);
    if (*got == 0) co_return ok_response();
  }
}

// The peer routes and a pausable upload, served with limits small enough
// that every hold plays out within a second, and one host may fill every
// slot.
struct SmallServer {
  Fixture f;
  std::shared_ptr<const ServingLoad> load;
  static constexpr std::size_t kSlots = 6;

  static ServerLimits small_limits() {
    ServerLimits limits;
    limits.header_deadline = 400ms;
    limits.keep_alive_idle = 300ms;
    limits.body_window = 400ms;
    limits.body_window_bytes = 4096;
    limits.paused_body_silence = 1500ms;
    limits.write_idle = 1s;
    limits.max_connections = kSlots;
    limits.max_per_address = kSlots;
    return limits;
  }

  explicit SmallServer(const TestNetwork& net, ServerLimits limits = small_limits()) {
    auto routes = peer_routes();
    routes.push_back({http::verb::post, "/upload", drain_body, Callers::Any, BodyMode::StreamPausable});
    std::optional<tcp::acceptor> acceptor;
    in_namespace(net.ns(1), [&] { acceptor.emplace(f.io, tcp::endpoint(boost::asio::ip::address_v4::any(), 47811)); });
    load = serve_routes(f.ctx(), std::move(*acceptor), Router(std::move(routes)), limits);
  }
  std::size_t open() const { return load->open_connections.load(); }
};

// Connections made inside host `i` of the network.
std::vector<std::unique_ptr<Client>> connect_from(const TestNetwork& net, int i, std::size_t count) {
  std::vector<std::unique_ptr<Client>> out;
  in_namespace(net.ns(i), [&] {
    const tcp::endpoint server(boost::asio::ip::make_address(net.addr(1)), 47811);
    for (std::size_t n = 0; n < count; ++n) out.push_back(std::make_unique<Client>(server));
  });
  return out;
}

// A health check from host `i`, answered within two seconds.
bool probe_answers(const TestNetwork& net, int i) {
  auto probe = connect_from(net, i, 1);
  probe[0]->write_raw("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
  if (probe[0]->pending_bytes(2000ms) == 0) return false;
  return probe[0]->read().status == 200u;
}

// Sends one byte of `bytes` (round and round) to each client every 50 ms
// until stopped, or until the server has closed every one of them.
class Trickle {
 public:
  Trickle(std::vector<std::unique_ptr<Client>>& clients, std::string bytes)
      : clients_(clients), bytes_(std::move(bytes)) {
    if (bytes_.empty()) return;
    thread_ = std::thread([this] {
      std::vector<bool> closed(clients_.size(), false);
      // Bounded: at most ten seconds of trickling.
      for (std::size_t at = 0; at < 200 && !stop_; ++at) {
        for (std::size_t c = 0; c < clients_.size(); ++c) {
          if (closed[c]) continue;
          try {
            clients_[c]->write_raw(std::string_view(bytes_).substr(at % bytes_.size(), 1));
          } catch (const boost::system::system_error&) {
            closed[c] = true;
          }
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Trickle() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::vector<std::unique_ptr<Client>>& clients_;
  std::string bytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ServerAcrossNamespaces, SlowAndVanishedClientsGiveTheirSlotsBack) {
  TestNetwork net("sv", 3);
  if (!net.up()) GTEST_SKIP() << "cannot make network namespaces (needs root and scripts/netns)";
  const std::string upload_head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  const std::string text_head =
      "POST /api/message HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  struct Case {
    std::string name;
    std::string opening;  // sent at once
    bool answered;        // the opening is a whole request, answered before the hold
    std::string trickle;  // then dribbled, one byte at a time
    bool vanish;          // the client's link goes down after the opening
  };
  const std::vector<Case> cases = {
      {"silent upload", upload_head, false, "", false},
      {"upload that falls silent", upload_head + std::string(5000, 'u'), false, "", false},
      {"vanished client", "GET /api/hea", false, "", true},
      {"connects and never sends", "", false, "", false},
      {"slow body", text_head, false, std::string(1000, ' '), false},
      {"slow upload", upload_head, false, std::string(1000, 'u'), false},
      {"slowloris", "GET /api/health HTTP/1.1\r\n", false, "X-Padding: aaaaaaaaaaaaaaaa\r\n", false},
      {"keep-alive idle", "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", true, "", false},
      {"keep-alive trickle", "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", true,
       "GET /api/health HTTP/1.1\r\nX-Padding: aaaaaaaaaaaaaaaa\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallServer server(net);
    Runner runner{server.f.io};
    // Host 2 takes every slot.
    auto held = connect_from(net, 2, SmallServer::kSlots);
    for (auto& client : held) {
      if (!c.opening.empty()) client->write_raw(c.opening);
      if (c.answered) {
        EXPECT_EQ(client->read().status, 200u);
      }
    }
    if (c.vanish) net.link(2, false);
    {
      Trickle trickle(held, c.trickle);
      EXPECT_TRUE(probe_answers(net, 3));
      EXPECT_TRUE(corvane::testing::wait_for([&] { return server.open() == 0; })) << server.open() << " still open";
    }
    if (c.vanish) net.link(2, true);
  }
}

TEST(ServerAcrossNamespaces, OneHostCannotTakeEverySlot) {
  TestNetwork net("sv", 3);
  if (!net.up()) GTEST_SKIP() << "cannot make network namespaces (needs root and scripts/netns)";
  auto limits = SmallServer::small_limits();
  limits.max_per_address = 2;
  // Time enough for every step below before a head is due.
  limits.header_deadline = 10s;
  SmallServer server(net, limits);
  Runner runner{server.f.io};
  auto held = connect_from(net, 2, SmallServer::kSlots);
  // The first two are served; the server closes the rest at once.
  std::size_t closed = 0;
  for (std::size_t i = 2; i < held.size(); ++i) closed += held[i]->closed_by_server() ? 1 : 0;
  EXPECT_EQ(closed, SmallServer::kSlots - 2);
  EXPECT_EQ(server.open(), 2u);
  EXPECT_TRUE(probe_answers(net, 3));
  // The two it kept still get their answers.
  for (std::size_t i = 0; i < 2; ++i) {
    held[i]->write_raw("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(held[i]->read().status, 200u);
  }
  held.clear();
  EXPECT_TRUE(corvane::testing::wait_for([&] { return server.open() == 0; }));
}

TEST(ServerAcrossNamespaces, SlowButRealTransfersAreServed) {
  TestNetwork net("sv", 3);
  if (!net.up()) GTEST_SKIP() << "cannot make network namespaces (needs root and scripts/netns)";
  SmallServer server(net);
  Runner runner{server.f.io};
  // Above the rate floor, though the whole body takes several windows.
  for (std::string target : {"/upload", "/api/message/remove"}) {
    SCOPED_TRACE(target);
    const std::string body =
        R"({"id":"x","from":"p","fromName":"n","fromIp":"","ts":1,"pad":")" + std::string(50000, 'b') + R"("})";
    auto client = connect_from(net, 2, 1);
    client[0]->write_raw("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 5000) {
      client[0]->write_raw(std::string_view(body).substr(at, 5000));
      std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(client[0]->read().status, 200u);
  }
  // A paused upload that resumes within its own bound.
  auto paused = connect_from(net, 2, 1);
  paused[0]->write_raw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 8000\r\n\r\n" + std::string(4000, 'p'));
  std::this_thread::sleep_for(600ms);
  paused[0]->write_raw(std::string(4000, 'p'));
  EXPECT_EQ(paused[0]->read().status, 200u);
}

}  // namespace
}  // namespace corvane::server
