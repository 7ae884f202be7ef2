// The trust routes run through a route table without sockets: pairing
// requests, answers and cancels, and revocations, with the address each
// request came from.
#include "net/server/trust/trust_routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "trust_fixture.hpp"

namespace corvane::server {
namespace {

using namespace trust_testing;
using nlohmann::json;

// The source port is the same for every sender and differs from the service ports used in the
// bodies and the peer table, so requests accepted here show that a sender is matched without it.
tcp::endpoint from(std::string_view address) { return {boost::asio::ip::make_address(std::string(address)), 50000}; }

// Keys in the order the text carries them.
std::vector<std::string> keys_in_text(const std::string& text) {
  // A json object sorts its keys, so their order in the text is lost after parsing. The parser
  // callback sees each key as it is read, and depth 1 keeps those of the outermost object while
  // skipping nested ones.
  std::vector<std::string> out;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) out.push_back(parsed.get<std::string>());
    // Returning true keeps the value in the result; the callback only observes.
    return true;
  };
  const json parsed = json::parse(text, cb);
  (void)parsed;
  return out;
}

// Each test calls the router directly with the Device's app and state, then checks the response,
// the stores, the recorded events and the two counters. The derived fixtures add a starting state
// and have to call this SetUp first, or the hooks would stay unset.
struct TrustRoutes : ::testing::Test {
  Device dev{"self-b", "Bob"};
  std::shared_ptr<ServerHooks> hooks = std::make_shared<ServerHooks>();
  Router router{trust_routes()};
  int attention = 0;
  int peers_updated = 0;

  void SetUp() override {
    hooks->request_attention = [this] { ++attention; };
    hooks->peers_updated = [this] { ++peers_updated; };
  }

  // Takes the body as raw text, so that a test can also send something that is not JSON. The
  // default client is the address that kAnn and the waiting pairing in TrustAnswers also use, so a
  // test passes another one to pose as a different host.
  PeerResponse post(std::string target, std::string body, tcp::endpoint client = from("10.0.0.1")) {
    PeerRequest req;
    req.message.method(http::verb::post);
    req.message.target(target);
    req.message.version(11);
    req.message.set(http::field::host, "10.0.0.2:47811");
    req.message.set(http::field::content_type, "application/json");
    req.message.body() = std::move(body);
    req.message.prepare_payload();
    req.client = client;
    // The request is a local handed over by reference. That works because run returns only once
    // the handler has produced its response.
    return dev.run(router.handle(ServerContext{&dev.app, dev.state, nullptr, hooks}, req));
  }
  // A bare string literal would convert equally well to std::string and to json and make the call
  // ambiguous, which is why raw text is passed as an explicit std::string.
  PeerResponse post(std::string target, const json& body, tcp::endpoint client = from("10.0.0.1")) {
    return post(std::move(target), body.dump(), client);
  }

  // The code is a string, so its leading zeros survive. The tiny ts cannot be mistaken for a real
  // clock reading, which lets a test tell whether the sender's time was stored.
  static json request_body(std::string id = "r1", std::string from = "peer-a", std::uint16_t port = 47811) {
    return {{"requestId", id},      {"code", "0042"},   {"from", from}, {"fromName", "Ann"},
            {"fromIp", "10.0.0.1"}, {"fromPort", port}, {"ts", 5}};
  }
};

// Same id, address and port as request_body and post use by default, so once this peer is in the
// table a default request comes from a known device at its known place.
const PeerInfo kAnn{
    .id = "peer-a", .nickname = "Ann", .ip = "10.0.0.1", .port = 47811, .last_seen = 1, .platform = "linux"};

// Three kinds of bad input get three answers: a field that is present but blank gives 200 with ok
// false, a missing field gives 422, and text that does not parse gives 400.
TEST_F(TrustRoutes, IncompleteRequestsAreRefusedAndKeepNothing) {
  std::vector<json> bodies;
  for (const auto* key : {"from", "requestId", "code"}) {
    auto body = request_body();
    // Spaces and tabs rather than an empty string, so the check has to look past whitespace.
    body[key] = " \t";
    bodies.push_back(body);
  }
  for (const auto& body : bodies) {
    auto res = post("/api/trust/request", body);
    ASSERT_EQ(res.status, http::status::ok) << body.dump();
    // The json comparison that follows ignores key order, so the order in the text is checked
    // separately.
    EXPECT_EQ(keys_in_text(res.body), (std::vector<std::string>{"message", "ok"}));
    EXPECT_EQ(json::parse(res.body),
              (json{{"message", i18n::translate("backend.server.paramsIncomplete")}, {"ok", false}}));
  }
  // A body the record cannot read never reaches the handler.
  auto missing = request_body();
  missing.erase("code");
  EXPECT_EQ(post("/api/trust/request", missing).status, http::status::unprocessable_entity);
  EXPECT_EQ(post("/api/trust/request", std::string("{")).status, http::status::bad_request);

  EXPECT_FALSE(dev.state->pairing.has_trust_requests());
  EXPECT_TRUE(dev.app.all_events().empty());
  EXPECT_FALSE(dev.peer("peer-a"));
  EXPECT_EQ(attention, 0);
}

TEST_F(TrustRoutes, ARequestIsKeptWithTheAddressItCameFrom) {
  auto body = request_body();
  body["fromIp"] = "10.0.0.99";  // the body's own claim
  auto res = post("/api/trust/request", body, from("10.0.0.1"));
  EXPECT_EQ(res.body, R"({"ok":true})");

  const auto kept = dev.pending_request("r1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->from_ip, "10.0.0.1");
  EXPECT_EQ(kept->code, "0042");
  EXPECT_EQ(kept->from_port, 47811);
  EXPECT_GT(kept->ts, 5);  // this device's clock, not the sender's

  const auto events = dev.app.events_named("trust-request");
  ASSERT_EQ(events.size(), 1u);
  // Compared as text, which fixes the key order too. The sender's port and time are kept out of
  // the event.
  EXPECT_EQ(events[0].payload,
            R"({"requestId":"r1","code":"0042","from":"peer-a","fromName":"Ann","fromIp":"10.0.0.1"})");
  EXPECT_EQ(attention, 1);

  // An unknown device becomes reachable at once.
  const auto peer = dev.peer("peer-a");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->ip, "10.0.0.1");
  EXPECT_EQ(peer->port, 47811);
  EXPECT_GE(peers_updated, 1);
}

TEST_F(TrustRoutes, OnlyTheDeviceWhereTheTableKnowsItMovesItsPort) {
  dev.add_peer(kAnn);
  struct Case {
    std::string name;
    std::string source;
    std::uint16_t port;
    std::uint16_t expected;
    int updates;
  };
  // The cases share one Device, so the one that changes the port has to stay last: the others
  // expect to find 47811 still in place.
  const std::vector<Case> cases = {
      {"no port given", "10.0.0.1", 0, 47811, 0},
      {"same port", "10.0.0.1", 47811, 47811, 0},
      {"another address", "10.0.0.66", 47999, 47811, 0},
      {"new port", "10.0.0.1", 47820, 47820, 1},
  };
  for (const auto& c : cases) {
    peers_updated = 0;
    ASSERT_EQ(post("/api/trust/request", request_body("r-" + c.name, "peer-a", c.port), from(c.source)).status,
              http::status::ok);
    EXPECT_EQ(dev.peer("peer-a")->port, c.expected) << c.name;
    EXPECT_EQ(peers_updated, c.updates) << c.name;
  }
}

// Replacement goes by sender id: r3 pushes out r1, both from peer-a, and leaves r2 from peer-c
// alone.
TEST_F(TrustRoutes, ANewRequestReplacesTheSendersOlderOne) {
  post("/api/trust/request", request_body("r1", "peer-a"));
  post("/api/trust/request", request_body("r2", "peer-c"), from("10.0.0.3"));
  post("/api/trust/request", request_body("r3", "peer-a"));
  EXPECT_FALSE(dev.pending_request("r1"));
  EXPECT_TRUE(dev.pending_request("r2"));
  EXPECT_TRUE(dev.pending_request("r3"));
}

// The limit is inclusive: a request exactly kTrustRequestLifetimeMs old is dropped and one a
// millisecond younger stays. A time ahead of now, as after the clock was set back, does not count
// as expired.
TEST(TrustRequestTable, AnArrivalSweepsRequestsFiveMinutesOld) {
  Device dev;
  const std::int64_t now = 10'000'000;
  const std::vector<std::pair<std::string, std::int64_t>> stored = {
      {"old", now - kTrustRequestLifetimeMs},
      {"young", now - kTrustRequestLifetimeMs + 1},
      {"future", now + 60'000},
  };
  // Stored directly, because admission would stamp each entry with now and erase the ages under
  // test. Every entry has its own sender, so none replaces another.
  for (const auto& [id, at] : stored) {
    dev.put_request({.request_id = id, .code = "1", .from = "dev-" + id, .from_ip = "10.0.0.9", .ts = at});
  }
  admit_trust_request(dev.state->pairing, {.request_id = "new", .code = "2", .from = "dev-new", .ts = 3}, now);
  EXPECT_FALSE(dev.pending_request("old"));
  EXPECT_TRUE(dev.pending_request("young"));
  EXPECT_TRUE(dev.pending_request("future"));
  ASSERT_TRUE(dev.pending_request("new"));
  EXPECT_EQ(dev.pending_request("new")->ts, now);
}

// Different sender ids from one address use up that address's share, so inventing new ids does not
// get around the limit. A repeat from forged-0 still passes because it replaces that sender's
// entry and adds none.
TEST_F(TrustRoutes, RequestsAreCappedPerAddressAndInAll) {
  const std::string refused = R"({"ok":false})";
  for (std::size_t i = 0; i < kMaxTrustRequestsPerAddress; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(post("/api/trust/request", request_body("r" + n, "forged-" + n), from("10.0.0.7")).body,
              R"({"ok":true})");
  }
  // The admitted requests raised events and attention calls of their own. Both are cleared so that
  // the checks after the refusal see only what the refusal did.
  dev.app.take_events();
  attention = 0;
  EXPECT_EQ(post("/api/trust/request", request_body("r-more", "forged-more"), from("10.0.0.7")).body, refused);
  EXPECT_FALSE(dev.pending_request("r-more"));
  EXPECT_TRUE(dev.app.events_named("trust-request").empty());
  EXPECT_EQ(attention, 0);
  // A sender already waiting may ask again; another address is not held up.
  EXPECT_EQ(post("/api/trust/request", request_body("r0-again", "forged-0"), from("10.0.0.7")).body, R"({"ok":true})");
  EXPECT_EQ(post("/api/trust/request", request_body("r-real", "peer-a"), from("10.0.0.1")).body, R"({"ok":true})");
  EXPECT_TRUE(dev.pending_request("r-real"));

  // In all, over many addresses.
  Device other;
  // With one fixed time for all entries, moving ahead by exactly kTrustRequestLifetimeMs expires
  // them together, which is what lets the late request in.
  const std::int64_t now = 10'000'000;
  auto admit = [&](std::size_t i) {
    const std::string n = std::to_string(i);
    return admit_trust_request(other.state->pairing,
                               {.request_id = "q" + n,
                                .code = "1",
                                .from = "dev-" + n,
                                .from_ip = "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200)},
                               now);
  };
  for (std::size_t i = 0; i < kMaxTrustRequests; ++i) ASSERT_TRUE(admit(i)) << i;
  EXPECT_FALSE(admit(kMaxTrustRequests));
  EXPECT_FALSE(other.pending_request("q" + std::to_string(kMaxTrustRequests)));
  // Expired ones make room again.
  EXPECT_TRUE(admit_trust_request(other.state->pairing,
                                  {.request_id = "late", .code = "1", .from = "dev-late", .from_ip = "10.2.0.1"},
                                  now + kTrustRequestLifetimeMs));
}

// U+202E makes the text after it display right to left, so this name would appear as "Annexe.png".
// The character has to be gone from both the event and the peer table.
TEST_F(TrustRoutes, NamesLoseBidirectionalControls) {
  auto body = request_body();
  body["fromName"] = "Ann\u202Egnp.exe";
  post("/api/trust/request", body);
  const auto events = dev.app.events_named("trust-request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].payload)["fromName"], "Anngnp.exe");
  EXPECT_EQ(dev.peer("peer-a")->nickname, "Anngnp.exe");
}

// Starts with a pairing this device has already sent out. Its peer_ip equals post's default
// client, so an answer comes from the right place unless a test says otherwise, and its peer_name
// differs from the name in the answers to show which of the two is used where.
struct TrustAnswers : TrustRoutes {
  const OutgoingPairing waiting{.request_id = "r1",
                                .peer_id = "peer-b",
                                .peer_name = "Bob at the table",
                                .peer_ip = "10.0.0.1",
                                .peer_port = 47812};
  void SetUp() override {
    TrustRoutes::SetUp();
    dev.state->pairing.set_outgoing(waiting);
  }
  // The fromIp is not even an address, and answers carrying it are still accepted, so the route
  // cannot depend on it.
  static json answer_body(std::string id, std::string from, bool approved) {
    return {{"requestId", id}, {"approved", approved}, {"from", from}, {"fromName", "Bob"}, {"fromIp", "x"}};
  }
};

// Request id, sender and source address all have to match, and each case gets one of them wrong.
// The pairing has to survive unchanged, or a stray answer, even a decline, could end it before the
// real one arrives.
TEST_F(TrustAnswers, AnAnswerThatMatchesNoPairingIsRefused) {
  const json expired = {{"message", i18n::translate("backend.commands.pairExpired")}, {"ok", false}};
  const std::vector<std::pair<json, std::string>> answers = {
      {answer_body("r0", "peer-b", true), waiting.peer_ip},
      {answer_body("r1", "peer-x", true), waiting.peer_ip},
      // The right request id and device, but not from where the request went.
      {answer_body("r1", "peer-b", true), "10.0.0.66"},
      {answer_body("r1", "peer-b", false), "10.0.0.66"},
  };
  for (const auto& [body, source] : answers) {
    auto res = post("/api/trust/respond", body, from(source));
    EXPECT_EQ(keys_in_text(res.body), (std::vector<std::string>{"message", "ok"}));
    EXPECT_EQ(json::parse(res.body), expired);
  }
  EXPECT_EQ(dev.outgoing(), waiting);
  EXPECT_TRUE(dev.trusted().empty());
  EXPECT_TRUE(dev.app.all_events().empty());
}

// A revocation still queued for this peer would undo the new trust once delivered, so approval has
// to remove it. The trust list takes the name from the answer, while the event keeps the one
// stored when the pairing began.
TEST_F(TrustAnswers, AnApprovalTrustsThePeerFullyAndClearsItsRevocation) {
  dev.state->pairing.add_pending_trust_revocation("peer-b");
  auto res = post("/api/trust/respond", answer_body("r1", "peer-b", true));
  EXPECT_EQ(res.body, R"({"ok":true})");
  EXPECT_FALSE(dev.outgoing());
  const auto list = dev.trusted();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "peer-b");
  EXPECT_EQ(list[0].nickname, "Bob");
  EXPECT_EQ(list[0].level, TrustLevel::Paired);
  EXPECT_FALSE(dev.state->pairing.has_pending_trust_revocation("peer-b"));
  const auto events = dev.app.events_named("trust-result");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"requestId":"r1","peerId":"peer-b","peerName":"Bob at the table","approved":true})");
}

// The queued revocation stays, since a decline grants no trust that it could conflict with.
TEST_F(TrustAnswers, ADeclineEndsThePairingWithoutTrust) {
  dev.state->pairing.add_pending_trust_revocation("peer-b");
  post("/api/trust/respond", answer_body("r1", "peer-b", false));
  EXPECT_FALSE(dev.outgoing());
  EXPECT_TRUE(dev.trusted().empty());
  EXPECT_TRUE(dev.state->pairing.has_pending_trust_revocation("peer-b"));
  const auto events = dev.app.events_named("trust-result");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].payload)["approved"], false);
}

// Request id, sender and source address are each wrong in one case, and the stored request
// outlasts all three.
TEST_F(TrustRoutes, ACancelRemovesOnlyTheSendersOwnRequest) {
  dev.put_request({.request_id = "r1", .code = "0042", .from = "peer-a", .from_ip = "10.0.0.1", .ts = 1});
  const std::vector<std::pair<json, std::string>> ignored = {
      {{{"requestId", "r1"}, {"from", "peer-x"}}, "10.0.0.1"},
      {{{"requestId", "r9"}, {"from", "peer-a"}}, "10.0.0.1"},
      // Anyone who saw the request id, from another address.
      {{{"requestId", "r1"}, {"from", "peer-a"}}, "10.0.0.66"},
  };
  for (const auto& [body, source] : ignored) {
    // An ignored cancel gets the same answer as one that worked, so the reply does not tell the
    // sender whether such a request exists.
    EXPECT_EQ(post("/api/trust/cancel", body, from(source)).body, R"({"ok":true})");
    EXPECT_TRUE(dev.pending_request("r1"));
  }
  EXPECT_TRUE(dev.app.all_events().empty());
  EXPECT_EQ(post("/api/trust/cancel", json{{"requestId", "r1"}, {"from", "peer-a"}}).body, R"({"ok":true})");
  EXPECT_FALSE(dev.pending_request("r1"));
  // The payload is a bare JSON string, quotes included, not an object. Comparing the whole list
  // also shows that the ignored cancels raised nothing.
  EXPECT_EQ(dev.app.all_events(), (std::vector<Event>{{"trust-cancel", R"("r1")"}}));
}

// The peer is known by address, trusted, and has a revocation of our own queued for it, so a test
// can see which of these a call touches. Without the table entry a revoke would be refused as
// coming from a device not heard.
struct TrustRevoke : TrustRoutes {
  void SetUp() override {
    TrustRoutes::SetUp();
    dev.add_peer(kAnn);
    dev.state->trust->set_peer_trust("peer-a", "Ann", TrustLevel::Paired);
    dev.state->pairing.add_pending_trust_revocation("peer-a");
  }
};

// A blank sender is answered with 200 and ok false, whereas a sender that is unknown or at another
// address gets 403 with an empty body. A missing sender fails as unreadable with 422. None of them
// may touch the trust, the queued revocation or the events.
TEST_F(TrustRevoke, OnlyTheDeviceWhereTheTableHeardItMayRevoke) {
  struct Case {
    std::string name;
    json body;
    std::string source;
    http::status status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"blank sender", {{"from", "  "}, {"fromName", "Ann"}}, "10.0.0.1", http::status::ok, R"({"ok":false})"},
      {"another address", {{"from", "peer-a"}, {"fromName", "Ann"}}, "10.0.0.66", http::status::forbidden, ""},
      {"device not heard", {{"from", "peer-z"}}, "10.0.0.1", http::status::forbidden, ""},
  };
  for (const auto& c : cases) {
    auto res = post("/api/trust/revoke", c.body, from(c.source));
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.answer) << c.name;
  }
  EXPECT_EQ(post("/api/trust/revoke", json{{"fromName", "Ann"}}).status, http::status::unprocessable_entity);
  EXPECT_EQ(dev.state->trust->trust_level("peer-a"), TrustLevel::Paired);
  EXPECT_TRUE(dev.state->pairing.has_pending_trust_revocation("peer-a"));
  EXPECT_TRUE(dev.app.all_events().empty());
}

TEST_F(TrustRevoke, TheSendersTrustAndItsPendingRevocationGo) {
  // The id is trimmed before it is looked up, so " peer-a " still finds the peer. A blank name
  // falls back to the id, which is why the event says peer-a and not the stored Ann.
  auto res = post("/api/trust/revoke", json{{"from", " peer-a "}, {"fromName", "  "}, {"ts", 9}}, from("10.0.0.1"));
  EXPECT_EQ(res.status, http::status::ok);
  EXPECT_EQ(res.body, R"({"ok":true})");
  EXPECT_TRUE(dev.trusted().empty());
  EXPECT_FALSE(dev.state->pairing.has_pending_trust_revocation("peer-a"));
  EXPECT_EQ(dev.app.all_events(),
            (std::vector<Event>{{"trust-revoked", R"({"peerId":"peer-a","peerName":"peer-a"})"}}));
  // Saved: a restart does not bring the trust back.
  EXPECT_TRUE(load_trust_store(dev.dir.path / "trust.json")->peers.empty());
}

// Trust is taken away first, yet the reply and the event are those of a revoke that had something
// to remove.
TEST_F(TrustRevoke, ADeviceWithoutTrustIsToldTheSame) {
  dev.state->trust->set_peer_trust("peer-a", "", TrustLevel::None);
  auto res = post("/api/trust/revoke", json{{"from", "peer-a"}, {"fromName", "Ann"}});
  EXPECT_EQ(res.body, R"({"ok":true})");
  EXPECT_EQ(dev.app.all_events(), (std::vector<Event>{{"trust-revoked", R"({"peerId":"peer-a","peerName":"Ann"})"}}));
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

using namespace trust_testing;
using nlohmann::json;

constexpr std::string_view kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kOtherKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The key sits in the answer's body and has to end up in the trust entry that the approval
// creates.
TEST_F(TrustAnswers, AnApprovalKeepsTheKeyTheAnswerNames) {
  json body = answer_body("r1", "peer-b", true);
  body["publicKey"] = kKey;
  EXPECT_EQ(post("/api/trust/respond", body).body, R"({"ok":true})");
  // at() throws on an empty list, so an approval that stored nothing fails the test instead of
  // reading past the end.
  EXPECT_EQ(dev.state->trust->trusted_peers_sorted().at(0).public_key, std::string(kKey));
}

// Once a key is held for a device, a request that merely uses its id is not enough, whatever key
// the body names.
TEST_F(TrustRoutes, AKeyedDeviceAsksToPairOnlyWithItsSignature) {
  dev.state->trust->set_peer_trust("peer-a", "Ann", TrustLevel::Paired, std::string(kKey));
  // Leaves out fromName, fromIp, fromPort and ts; the same body is accepted further down under
  // another id, so these fields are optional.
  const json ask = {{"requestId", "r9"}, {"code", "1234"}, {"from", "peer-a"}, {"publicKey", kOtherKey}};
  // Unsigned in its name: refused, and its key would never replace the one held.
  EXPECT_EQ(post("/api/trust/request", ask).status, http::status::forbidden);
  EXPECT_FALSE(dev.state->pairing.trust_request("r9"));
  EXPECT_TRUE(dev.app.events_named("trust-request").empty());

  // A stranger's request keeps the key it names until the user answers.
  json stranger = ask;
  // Only the sender changes, which ties the earlier refusal to the key held for peer-a. Reusing r9
  // works because the refused request was never stored.
  stranger["from"] = "peer-new";
  EXPECT_EQ(post("/api/trust/request", stranger).body, R"({"ok":true})");
  EXPECT_EQ(dev.state->pairing.trust_request("r9")->public_key, std::string(kOtherKey));
}

}  // namespace
}  // namespace corvane::server
