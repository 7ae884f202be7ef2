// Two devices on a network of their own (and a third that claims the first
// one's id from another address): each runs discovery, the trust routes and
// the trust commands inside its own network namespace, with the real client
// and real sockets. Needs root and scripts/netns; skips otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/trust/revocation.hpp"
#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/spawn.hpp"
#include "net/discovery/discovery.hpp"
#include "net/server/peer_server.hpp"
#include "net/server/trust/trust_routes.hpp"
#include "support/netns.hpp"
#include "support/wait.hpp"
#include "trust_fixture.hpp"

namespace corvane {
namespace {

using namespace trust_testing;
using nlohmann::json;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::uint16_t kPort = 47811;

using test_support::enter_namespace;
using test_support::TestNetwork;

// Counts the requests that reach a device, whatever route they take.
std::vector<server::Route> counted(std::vector<server::Route> routes, std::shared_ptr<std::atomic<int>> count) {
  for (auto& route : routes) {
    route.handler = [inner = route.handler, count](server::ServerContext ctx, server::PeerRequest& req) {
      ++*count;
      return inner(std::move(ctx), req);
    };
  }
  return routes;
}

// One running device: its data folder outlives it, so a new Node on the same
// folder is the device restarted.
class Node {
 public:
  struct Options {
    std::string id;
    std::string nickname;
    fs::path data;
    std::string ns;
    bool discovery = true;
  };

  explicit Node(Options options) : options_(std::move(options)) {
    state = test_support::make_state(test_support::state_config(options_.id, options_.nickname), options_.data,
                                     options_.data / "recv", io_->get_executor(), test_support::TrustFile::Loaded);
    state->service_port = kPort;
    state->started = true;

    std::promise<void> ready;
    auto ready_future = ready.get_future();
    thread_ = std::thread([this, &ready] {
      try {
        // Every socket made on this thread belongs to the device's network.
        enter_namespace(options_.ns);
        asio::ip::tcp::acceptor acceptor(*io_, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), kPort));
        server::ServerContext ctx{&app, state, nullptr, std::make_shared<server::ServerHooks>()};
        server::serve_routes(ctx, std::move(acceptor), server::Router(counted(server::trust_routes(), requests)));
        if (options_.discovery) {
          discovery::DiscoveryHooks hooks;
          hooks.send_pending_revocation = [this](const PeerInfo& peer) {
            commands::deliver_pending_trust_revocation(state, app, peer);
          };
          asio::co_spawn(*io_, discovery::discovery_loop(app, state, std::move(hooks)), asio::detached);
        }
        ready.set_value();
      } catch (...) {
        ready.set_exception(std::current_exception());
        return;
      }
      io_->run();
    });
    ready_future.get();
  }

  ~Node() {
    work_.reset();
    io_->stop();
    thread_.join();
    // The state's semaphore lives on the runtime's services: the last
    // reference goes, at the latest, with the coroutines that hold it,
    // before the services do.
    state.reset();
    io_.reset();
  }

  template <class T>
  T call(asio::awaitable<T> task) {
    auto fut = asio::co_spawn(*io_, std::move(task), asio::use_future);
    if (fut.wait_for(30s) != std::future_status::ready) throw std::runtime_error("command did not finish");
    return fut.get();
  }
  CommandContext ctx() { return CommandContext{state, &app}; }

  std::optional<PeerInfo> peer(const std::string& id) const { return state->peers.find(id); }
  std::vector<TrustedPeer> trust_file() const { return load_trust_store(options_.data / "trust.json")->peers; }

  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  FakeApp app{io_->get_executor()};
  std::shared_ptr<AppState> state;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);

 private:
  Options options_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(*io_);
  std::thread thread_;
};

// Devices on their own threads talk over real sockets: give them longer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return test_support::wait_for(done, limit);
}

std::optional<json> event_where(const Node& node, std::string_view name,
                                const std::function<bool(const json&)>& match) {
  for (const auto& e : node.app.events_named(name)) {
    auto payload = json::parse(e.payload);
    if (match(payload)) return payload;
  }
  return std::nullopt;
}

// Posts through the real client, but the request body claims another address
// for its sender, as a confused or forged body would.
class ClaimingPoster final : public commands::PeerPoster {
 public:
  ClaimingPoster(std::shared_ptr<const commands::PeerPoster> inner, std::string claimed_ip)
      : inner_(std::move(inner)), claimed_ip_(std::move(claimed_ip)) {}

  asio::awaitable<net::HttpResult> post_json(std::string host, std::uint16_t port, std::string target,
                                             std::string json_text,
                                             std::optional<std::chrono::milliseconds> timeout) const override {
    auto body = json::parse(json_text);
    body["fromIp"] = claimed_ip_;
    std::string text = body.dump();
    co_return co_await inner_->post_json(std::move(host), port, std::move(target), std::move(text), timeout);
  }

 private:
  std::shared_ptr<const commands::PeerPoster> inner_;
  std::string claimed_ip_;
};

const std::string kAnnId = "0f8d2c44-5a1b-4c9e-9d3f-6a7b8c9d0e1f";
const std::string kBobId = "7e6d5c4b-3a29-4817-8f6e-5d4c3b2a1908";

struct TrustAcrossHosts : ::testing::Test {
  TestNetwork net{"tr", 3};
  TempDir dir;

  void SetUp() override {
    if (!net.up()) GTEST_SKIP() << "cannot make network namespaces (needs root and scripts/netns)";
  }
  std::unique_ptr<Node> start(const std::string& id, const std::string& nickname, int host, bool discovery = true) {
    const fs::path data = dir.path / (nickname + "-" + std::to_string(host));
    fs::create_directories(data);
    return std::make_unique<Node>(Node::Options{id, nickname, data, net.ns(host), discovery});
  }
  static bool hears(const Node& node, const std::string& id) {
    auto p = node.peer(id);
    return p && p->port == kPort;
  }
  static json pairing(Node& a, const std::string& peer_id, std::shared_ptr<const commands::PeerPoster> poster = {}) {
    auto result = a.call(commands::start_trust_pairing(a.ctx(), peer_id, std::move(poster)));
    if (!result) throw std::runtime_error("pairing did not start: " + result.error());
    return json::parse(*result);
  }
  static std::optional<json> request_on(const Node& b, const json& info) {
    return event_where(b, "trust-request", [&](const json& e) { return e["requestId"] == info["requestId"]; });
  }
};

TEST_F(TrustAcrossHosts, PairingByCodeDeclineCancelAndRevocation) {
  auto a = start(kAnnId, "Ann", 1);
  auto b = start(kBobId, "Bob", 2);
  ASSERT_TRUE(eventually([&] { return hears(*a, kBobId) && hears(*b, kAnnId); })) << "the devices never met";

  // Declined: A hears of it, nobody trusts anybody.
  auto declined = pairing(*a, kBobId);
  ASSERT_TRUE(eventually([&] { return request_on(*b, declined).has_value(); }));
  ASSERT_TRUE(b->call(commands::respond_trust_request(b->ctx(), declined["requestId"], "", false)));
  ASSERT_TRUE(eventually([&] {
    return event_where(*a, "trust-result",
                       [&](const json& e) { return e["requestId"] == declined["requestId"] && e["approved"] == false; })
        .has_value();
  }));
  EXPECT_TRUE(a->trust_file().empty());
  EXPECT_TRUE(b->trust_file().empty());

  // Cancelled: B's request goes away and its front end is told.
  auto cancelled = pairing(*a, kBobId);
  ASSERT_TRUE(eventually([&] { return request_on(*b, cancelled).has_value(); }));
  EXPECT_EQ(a->call(commands::cancel_trust_pairing(a->ctx(), cancelled["requestId"])), json_null());
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : b->app.events_named("trust-cancel")) {
      if (json::parse(e.payload) == cancelled["requestId"]) return true;
    }
    return false;
  }));

  // Accepted with A's code, after one wrong try.
  auto info = pairing(*a, kBobId);
  ASSERT_TRUE(eventually([&] { return request_on(*b, info).has_value(); }));
  const auto request = *request_on(*b, info);
  EXPECT_EQ(request["code"], info["code"]);
  EXPECT_EQ(request["from"], kAnnId);
  EXPECT_EQ(request["fromName"], "Ann");
  EXPECT_EQ(request["fromIp"], net.addr(1));
  const std::string code = info["code"];
  const std::string wrong = code == "0000" ? "0001" : "0000";
  auto mismatch = b->call(commands::respond_trust_request(b->ctx(), info["requestId"], wrong, true));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), i18n::translate("backend.commands.codeMismatch"));
  auto accepted = b->call(commands::respond_trust_request(b->ctx(), info["requestId"], code, true));
  ASSERT_TRUE(accepted) << accepted.error();
  ASSERT_TRUE(eventually([&] {
    return event_where(*a, "trust-result",
                       [&](const json& e) {
                         return e["requestId"] == info["requestId"] && e["approved"] == true && e["peerName"] == "Bob";
                       })
        .has_value();
  }));
  const auto on_a = a->trust_file();
  const auto on_b = b->trust_file();
  ASSERT_EQ(on_a.size(), 1u);
  ASSERT_EQ(on_b.size(), 1u);
  EXPECT_EQ(on_a[0].id, kBobId);
  EXPECT_EQ(on_a[0].nickname, "Bob");
  EXPECT_EQ(on_a[0].level, TrustLevel::Paired);
  EXPECT_EQ(on_b[0].id, kAnnId);
  EXPECT_EQ(on_b[0].nickname, "Ann");
  EXPECT_EQ(on_b[0].level, TrustLevel::Paired);

  // Removing trust with B online: B drops A and says so.
  ASSERT_TRUE(a->call(commands::set_trust_level(a->ctx(), kBobId, "", TrustLevel::None)));
  ASSERT_TRUE(eventually([&] { return !b->app.events_named("trust-revoked").empty(); }));
  EXPECT_EQ(json::parse(b->app.events_named("trust-revoked")[0].payload),
            (json{{"peerId", kAnnId}, {"peerName", "Ann"}}));
  EXPECT_TRUE(b->trust_file().empty());
  EXPECT_TRUE(a->trust_file().empty());
  EXPECT_FALSE(a->state->pairing.has_pending_trust_revocation(kBobId));
}

TEST_F(TrustAcrossHosts, ADeviceClaimingAnothersIdFromElsewhereGetsNeitherAnswerNorRevocation) {
  auto a = start(kAnnId, "Ann", 1);
  auto b = start(kBobId, "Bob", 2);
  // The impostor only talks HTTP: announcing A's id would move A in B's table.
  auto c = start(kAnnId, "Ann", 3, false);
  ASSERT_TRUE(eventually([&] { return hears(*a, kBobId) && hears(*b, kAnnId); }));

  // A's request claims the impostor's address; the answer still goes to A.
  auto info = pairing(*a, kBobId, std::make_shared<ClaimingPoster>(commands::client_poster(), net.addr(3)));
  ASSERT_TRUE(eventually([&] { return request_on(*b, info).has_value(); }));
  auto accepted = b->call(commands::respond_trust_request(b->ctx(), info["requestId"], info["code"], true));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_TRUE(eventually([&] { return !a->app.events_named("trust-result").empty(); }));
  EXPECT_EQ(*c->requests, 0);
  EXPECT_EQ(a->state->trust->trust_level(kBobId), TrustLevel::Paired);
  EXPECT_EQ(b->state->trust->trust_level(kAnnId), TrustLevel::Paired);

  // The impostor cannot take B's trust in A away; A still can.
  const PeerInfo b_seen_by_c{
      .id = kBobId, .nickname = "Bob", .ip = net.addr(2), .port = kPort, .last_seen = 1, .platform = "linux"};
  EXPECT_FALSE(c->call(commands::send_trust_revoke(c->state, b_seen_by_c)));
  EXPECT_EQ(b->state->trust->trust_level(kAnnId), TrustLevel::Paired);
  EXPECT_TRUE(b->app.events_named("trust-revoked").empty());
  EXPECT_TRUE(a->call(commands::send_trust_revoke(a->state, *a->peer(kBobId))));
  EXPECT_EQ(b->state->trust->trust_level(kAnnId), TrustLevel::None);
}

TEST_F(TrustAcrossHosts, ARevocationWaitsThroughARestartUntilTheDeviceIsHeard) {
  auto a = start(kAnnId, "Ann", 1);
  auto b = start(kBobId, "Bob", 2);
  a->state->trust->set_peer_trust(kBobId, "Bob", TrustLevel::Paired);
  b->state->trust->set_peer_trust(kAnnId, "Ann", TrustLevel::Paired);
  ASSERT_TRUE(eventually([&] { return hears(*a, kBobId) && hears(*b, kAnnId); }));

  b.reset();  // B stops; A's table still lists it for a while
  ASSERT_TRUE(a->call(commands::set_trust_level(a->ctx(), kBobId, "", TrustLevel::None)));
  ASSERT_TRUE(eventually([&] { return a->state->pairing.has_pending_trust_revocation(kBobId); }));

  a.reset();
  a = start(kAnnId, "Ann", 1);
  EXPECT_TRUE(a->state->pairing.has_pending_trust_revocation(kBobId));
  const auto b_before = load_trust_store(dir.path / "Bob-2" / "trust.json")->peers;
  ASSERT_EQ(b_before.size(), 1u);
  EXPECT_EQ(b_before[0].level, TrustLevel::Paired);

  b = start(kBobId, "Bob", 2);
  ASSERT_TRUE(eventually([&] { return !b->app.events_named("trust-revoked").empty(); }));
  EXPECT_EQ(b->state->trust->trust_level(kAnnId), TrustLevel::None);
  ASSERT_TRUE(eventually([&] { return !a->state->pairing.has_pending_trust_revocation(kBobId); }));
  // The file follows the table once its save has run.
  EXPECT_TRUE(eventually(
      [&] { return load_pending_trust_revocations(dir.path / "Ann-1" / "pending_trust_revocations.json").empty(); }));
}

}  // namespace
}  // namespace corvane
