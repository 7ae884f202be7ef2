// start_app and set_nickname bind ports and broadcast, so every test here
// first moves into a network namespace of its own (needs root).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fstream>

#include "command_runner.hpp"
#include "commands/app/set_nickname.hpp"
#include "commands/app/start_app.hpp"
#include "common/i18n/translations.hpp"
#include "core/config/config_store.hpp"
#include "net/discovery/private_network.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using asio::ip::tcp;
using corvane::testing::AnnouncementListener;
using corvane::testing::run_command;
using corvane::testing::StateFixture;

// What the services of a start saw, in order.
struct Started {
  // Each hook adds its name here, so a test can check the order as well as the number of calls.
  std::vector<std::string> calls;
  // Keeps the sockets open after the serve hook returns; dropping an acceptor would close it and
  // free the port.
  std::vector<tcp::acceptor> acceptors;
};

// The hooks hold a reference to seen, so it must outlive the services. Resuming is the only
// coroutine among them, and so the one that a start can wait for; the others return at once.
std::shared_ptr<NetworkServices> recording_services(Started& seen) {
  auto s = std::make_shared<NetworkServices>();
  s->resume_upload_sessions = [&seen](server::ServerContext) -> asio::awaitable<void> {
    seen.calls.push_back("resume");
    co_return;
  };
  s->watch_stalled_receives = [&seen](server::ServerContext) { seen.calls.push_back("stalled"); };
  s->watch_remote_sessions = [&seen](server::ServerContext) { seen.calls.push_back("remote"); };
  s->serve_peer_http = [&seen](server::ServerContext, tcp::acceptor a) {
    seen.calls.push_back("serve");
    seen.acceptors.push_back(std::move(a));
  };
  return s;
}

// Holds a TCP port the way another program would.
std::optional<tcp::acceptor> occupy(asio::io_context& io, std::uint16_t port) {
  // Each step runs only if the one before it succeeded, and any error, such as a port already in
  // use, gives nullopt. The port stays taken only while the caller keeps the returned acceptor.
  tcp::acceptor a(io);
  boost::system::error_code ec;
  a.open(tcp::v4(), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) a.listen(8, ec);
  if (ec) return std::nullopt;
  return a;
}

class AppNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string means that the move succeeded; otherwise it is the reason, and the test is
    // skipped rather than failed.
    const std::string why = testing::enter_private_network();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // The id is looked for in the announcements. The nickname starts empty, so a refused one can be
  // seen to have changed nothing.
  StateFixture f{"self-0001", ""};
  Started seen;

  // Runs start_app to its end on the fixture's loop. Without services of its own, a test gets the
  // recording ones, which write to seen.
  CommandResult start(std::string nickname, std::optional<std::string> dir = std::nullopt,
                      std::shared_ptr<const NetworkServices> services = nullptr) {
    if (!services) services = recording_services(seen);
    return run_command(f, start_app(testing::context_of(f), std::move(nickname), std::move(dir), services));
  }
  // Turns a failed command into a test failure and an empty SelfInfo, so the checks after it can
  // still run without reading a missing value.
  static SelfInfo self_of(const CommandResult& r) {
    EXPECT_TRUE(r) << r.error();
    auto info = json::read<SelfInfo>(r.value_or("null"));
    EXPECT_TRUE(info);
    return info.value_or(SelfInfo{});
  }
  // Runs the loop while waiting for an announcement.
  std::optional<Announce> announcement(AnnouncementListener& l, std::chrono::milliseconds timeout = 3s) {
    std::optional<Announce> got;
    // The condition stores the announcement while testing for one. Each try waits at most 20 ms,
    // so the loop gets its turn in between; after the timeout the result is empty.
    f.run_until([&] { return (got = l.next(20ms)).has_value(); }, timeout);
    return got;
  }
};

TEST_F(AppNetwork, RefusedSettingsStartNothing) {
  std::ofstream(f.dir.path() / "a-file") << "x";
  struct Case {
    std::string nickname;
    std::optional<std::string> dir;
    std::string error;
    std::string nickname_after;
  };
  // The rows share one state, so the row that changes the nickname has to come last: the others
  // expect it to be still empty.
  const Case cases[] = {
      {"   ", std::nullopt, i18n::translate("backend.commands.nicknameRequired"), ""},
      {std::string(17, 'x'), std::nullopt, i18n::translate("backend.commands.nicknameTooLong"), ""},
      // The nickname is in effect, but nothing is saved.
      {"Ann", (f.dir.path() / "a-file").string(), i18n::translate("backend.commands.notFolder"), "Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(start(c.nickname, c.dir), std::unexpected(c.error));
    EXPECT_EQ(f.state->settings.nickname(), c.nickname_after);
    EXPECT_FALSE(fs::exists(f.dir.path() / "config.json"));
    EXPECT_FALSE(f.state->started.load());
  }
  // Checked once for all the rows: not one of them reached a service.
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(AppNetwork, FirstStartBringsTheDeviceOntoTheNetwork) {
  // Bound before the start, so that the first announcement cannot be missed.
  AnnouncementListener listener;
  ASSERT_TRUE(listener.bound());
  // Neither level exists yet. The start has to create both, or fs::canonical below would throw.
  const fs::path folder = f.dir.path() / "new" / "inbox";
  auto info = self_of(start("  Ann  ", "  " + folder.string() + " "));
  EXPECT_EQ(info.nickname, "Ann");
  EXPECT_EQ(info.http_port, 47811);
  EXPECT_EQ(info.api_base, "http://127.0.0.1:47811/api");
  EXPECT_EQ(info.download_dir, fs::canonical(folder).string());
  EXPECT_TRUE(f.state->started.load());
  EXPECT_EQ(f.state->service_port.load(), 47811);

  const Config saved = load_config(f.dir.path());
  EXPECT_EQ(saved.nickname, "Ann");
  EXPECT_EQ(saved.download_dir, fs::canonical(folder).string());

  // Sessions resumed before anything serves, then the tasks in order.
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"resume", "stalled", "remote", "serve"}));
  ASSERT_EQ(seen.acceptors.size(), 1u);
  EXPECT_EQ(seen.acceptors[0].local_endpoint().port(), 47811);
  // The service listens on every interface so that peers can reach it, although api_base names the
  // loopback address.
  EXPECT_TRUE(seen.acceptors[0].local_endpoint().address().to_v4().is_unspecified());

  // Discovery runs: it announces the trimmed nickname and the bound port.
  auto heard = announcement(listener);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->id, "self-0001");
  EXPECT_EQ(heard->nickname, "Ann");
  EXPECT_EQ(heard->port, 47811);
  EXPECT_EQ(heard->ip, "10.9.0.1");
}

TEST_F(AppNetwork, LaterStartsOnlyApplyTheSettings) {
  auto first = self_of(start("Ann"));
  const fs::path before = f.state->settings.receive_dir();
  // A blank folder leaves the receive folder as it is and still saves.
  auto second = self_of(start("Bob", "   "));
  EXPECT_EQ(second.http_port, first.http_port);
  EXPECT_EQ(second.nickname, "Bob");
  EXPECT_EQ(f.state->settings.receive_dir(), before);
  EXPECT_EQ(load_config(f.dir.path()).nickname, "Bob");
  // Still the four calls of the first start: the second neither resumed sessions nor served again.
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"resume", "stalled", "remote", "serve"}));
  EXPECT_EQ(seen.acceptors.size(), 1u);
}

TEST_F(AppNetwork, TakesTheFirstFreePort) {
  // Has to live until the end of the test, since its destruction would free the port before or
  // during the start.
  auto taken = occupy(*f.io, 47811);
  ASSERT_TRUE(taken);
  auto info = self_of(start("Ann"));
  EXPECT_EQ(info.http_port, 47812);
  EXPECT_EQ(f.state->service_port.load(), 47812);
  ASSERT_EQ(seen.acceptors.size(), 1u);
  EXPECT_EQ(seen.acceptors[0].local_endpoint().port(), 47812);
}

TEST_F(AppNetwork, NoFreePortClearsTheStartedFlag) {
  std::vector<tcp::acceptor> taken;
  // Both ends belong to the range, so every port that a start may try is taken.
  for (std::uint16_t port = kFirstServicePort; port <= kLastServicePort; ++port) {
    auto a = occupy(*f.io, port);
    ASSERT_TRUE(a) << port;
    taken.push_back(std::move(*a));
  }
  EXPECT_EQ(start("Ann"), std::unexpected(i18n::translate("backend.server.noHttpPort")));
  // Were the flag left set, the next start would count as a later one and only apply its settings
  // without trying a port.
  EXPECT_FALSE(f.state->started.load());
  EXPECT_EQ(load_config(f.dir.path()).nickname, "Ann");  // the settings were saved
  EXPECT_TRUE(seen.calls.empty());

  // The ports were taken in order from 47811, so index 5 holds 47816; erasing the acceptor closes
  // it.
  taken.erase(taken.begin() + 5);  // 47816 comes free
  auto info = self_of(start("Ann"));
  EXPECT_EQ(info.http_port, 47816);
  EXPECT_TRUE(f.state->started.load());
  // All four come from the second attempt, as the failed one had called nothing.
  EXPECT_EQ(seen.calls.size(), 4u);
}

TEST_F(AppNetwork, StartsWithoutServiceHooks) {
  // The hooks are all left unset, and a start has to pass over them instead of calling them.
  auto info = self_of(start("Ann", std::nullopt, std::make_shared<NetworkServices>()));
  EXPECT_EQ(info.http_port, 47811);
}

TEST_F(AppNetwork, SetNicknameAnnouncesAtOnce) {
  AnnouncementListener listener;
  ASSERT_TRUE(listener.bound());
  // Not started: no regular announcements, yet the change is announced.
  auto r = run_command(f, set_nickname(testing::context_of(f), " Neo\t"));
  auto info = self_of(r);
  EXPECT_EQ(info.nickname, "Neo");
  EXPECT_EQ(f.state->settings.nickname(), "Neo");
  EXPECT_EQ(load_config(f.dir.path()).nickname, "Neo");
  // A shorter wait than the usual three seconds, because the change must go out by itself and not
  // with a regular announcement.
  auto heard = announcement(listener, 1s);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->app, "corvane");
  EXPECT_EQ(heard->id, "self-0001");
  EXPECT_EQ(heard->nickname, "Neo");
  // No start has bound a port here, so the announcement is compared with whatever the state holds.
  EXPECT_EQ(heard->port, f.state->service_port.load());
  EXPECT_FALSE(f.state->started.load());
}

TEST_F(AppNetwork, RefusedNicknameChangesNothing) {
  AnnouncementListener listener;
  ASSERT_TRUE(listener.bound());
  for (std::string bad : {std::string(" "), std::string(17, 'z')}) {
    SCOPED_TRACE(bad);
    auto r = run_command(f, set_nickname(testing::context_of(f), bad));
    EXPECT_FALSE(r);
    EXPECT_EQ(f.state->settings.nickname(), "");
    EXPECT_FALSE(fs::exists(f.dir.path() / "config.json"));
  }
  // The listener was open during both refusals, so an announcement from either would turn up here.
  // The wait is short because it runs to its end whenever the test passes.
  EXPECT_FALSE(announcement(listener, 300ms));
}

}  // namespace
}  // namespace corvane
