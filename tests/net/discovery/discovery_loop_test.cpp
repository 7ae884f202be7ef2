// One discovery loop on real sockets, inside a network namespace each test
// makes for itself (needs root).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>

#include "net/discovery/discovery.hpp"
#include "private_network.hpp"
#include "test_app.hpp"

namespace corvane::discovery {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::udp;
using corvane::testing::AnnouncementListener;
using corvane::testing::StateFixture;

// Runs discovery_loop as a coroutine on the fixture's own io_context, so the loop makes progress
// only while a test runs that context, for example through f.run_until.
class DiscoveryLoop : public ::testing::Test {
 protected:
  // enter_private_network gives an empty string on success; other text is the reason, and it
  // becomes the skip message.
  void SetUp() override {
    const std::string why = testing::enter_private_network();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // The completion handler rethrows what the loop threw, so a failure comes out of the running
  // context instead of being lost, and `ended` becomes true only after a normal return. The
  // handler keeps `this`, so the context must not run once the fixture is gone.
  void spawn_discovery(DiscoveryHooks hooks = {}) {
    asio::co_spawn(*f.io, discovery_loop(f.app, f.state, std::move(hooks)), [this](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      ended = true;
    });
  }
  void send_to_self(const std::string& bytes) {
    udp::socket s(*f.io, udp::v4());
    s.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4("10.9.0.1"), 47810));
  }
  static std::string announce_of(std::string id, std::string nickname) {
    return announce_to_json(Announce{.app = "corvane",
                                     .v = 1,
                                     .id = std::move(id),
                                     .nickname = std::move(nickname),
                                     .ip = "",
                                     .port = 47900,
                                     .ts = 1,
                                     .platform = "linux"});
  }

  StateFixture f{"self-0001", ""};
  bool ended = false;
};

TEST_F(DiscoveryLoop, TakenPortEndsDiscoveryWithOneLine) {
  udp::socket holder(*f.io, udp::endpoint(udp::v4(), 47810));  // no SO_REUSEADDR: nobody shares it
  ::testing::internal::CaptureStderr();
  spawn_discovery();
  EXPECT_TRUE(f.run_until([&] { return ended; }, 2s));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[corvane] UDP 端口 47810 监听失败: ")) << err;
  // One newline in the captured text means the failure was reported once, with no retry or second
  // message behind it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(DiscoveryLoop, SilentWithoutNicknameYetListening) {
  f.state->started = true;
  AnnouncementListener listener;
  ASSERT_TRUE(listener.bound());
  int heard = 0;
  DiscoveryHooks hooks{.flush_pending_for_peer = [&](const PeerInfo&) { ++heard; }};
  ChatMessage queued;
  queued.id = "m1";
  queued.peer_id = "peer-9";
  queued.direction = "out";
  queued.kind = "text";
  queued.status = MessageStatus::Pending;
  f.state->history->upsert_history_message(queued);
  spawn_discovery(hooks);
  // The condition never holds, so this simply runs the loop for the whole 300 ms before the
  // listener is asked.
  f.run_until([] { return false; }, 300ms);  // the first announcement would leave at once
  EXPECT_FALSE(listener.next(50ms));

  send_to_self(announce_of("peer-9", "Nine"));
  ASSERT_TRUE(f.run_until([&] { return !f.app.payloads("peers-updated").empty(); }, 2s));
  auto list = json::read<std::vector<PeerInfo>>(f.app.payloads("peers-updated").back());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].nickname, "Nine");
  EXPECT_EQ((*list)[0].ip, "10.9.0.1");
  EXPECT_EQ(heard, 1);  // its queued message is sent
  EXPECT_FALSE(ended);

  // Announced as soon as there is a nickname.
  f.state->settings.set_nickname("Me");
  std::optional<Announce> got;
  // Each check of the condition also tries the listener for up to 20 ms and keeps what it got in
  // `got`, so the received announcement is still there for the checks below.
  f.run_until([&] { return (got = listener.next(20ms)).has_value(); }, 3s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nickname, "Me");
  // Its own announcement never lists the device itself.
  f.run_until([] { return false; }, 100ms);
  EXPECT_FALSE(f.state->peers.find("self-0001"));
}

}  // namespace
}  // namespace corvane::discovery
