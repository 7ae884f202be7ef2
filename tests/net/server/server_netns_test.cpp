// The server bound in one network namespace and its client in another, so
// the client is another machine as far as the server can tell. Made with
// scripts/netns; needs root and skips otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <fstream>
#include <thread>

#include "common/util/spawn.hpp"
#include "http_client.hpp"
#include "net/server/peer_server.hpp"
#include "support.hpp"
#include "support/netns.hpp"

namespace corvane::server {
namespace {

using namespace testing;

using test_support::in_namespace;
using test_support::TestNetwork;

TEST(ServerAcrossNamespaces, AnotherHostIsRefusedTheScriptingRoutesAndKnownByItsAddress) {
  TestNetwork net("sv", 2);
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
  struct Runner {
    boost::asio::io_context& io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Runner() {
      io.stop();
      thread.join();
    }
  } runner{f.io};

  Reply text, file, health, message;
  ASSERT_NO_THROW(in_namespace(net.ns(2), [&] {
    const tcp::endpoint server(boost::asio::ip::make_address(net.addr(1)), 47811);
    // A refused request ends its connection, so each gets its own.
    auto send = [&](std::string_view method, std::string_view target, std::string body) {
      Client client(server);
      // Claiming a loopback Host does not make the caller local.
      client.set_host("127.0.0.1:47811");
      const std::string_view type = body.empty() ? "" : "application/json";
      return client.request(method, target, std::move(body), type);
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

}  // namespace
}  // namespace corvane::server
