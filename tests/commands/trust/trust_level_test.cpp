// Trust levels set by the user, and the revocations they send or queue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/trust/revocation.hpp"
#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "trust_fixture.hpp"

namespace corvane::commands {
namespace {

using namespace trust_testing;
using nlohmann::json;

const PeerInfo kBob{
    .id = "peer-b", .nickname = "Bob", .ip = "10.0.0.2", .port = 47812, .last_seen = 1, .platform = "linux"};

// Resolves the key when called, so the expected message is in the same language as the command's.
std::string tr(std::string_view key) { return i18n::translate(key); }

// Takes the level as a raw number, so that tests can pass values such as 255 that the command has
// to refuse.
struct SetTrustLevel : ::testing::Test {
  Device a{"self-a", "Ann"};
  CommandResult set(std::string id, std::string nickname, std::uint8_t level) {
    return a.run(
        set_trust_level(a.ctx(), std::move(id), std::move(nickname), static_cast<TrustLevel>(level), a.poster));
  }
};

TEST_F(SetTrustLevel, RefusalsChangeNothing) {
  // An existing entry gives a refused call something to damage; the comparison at the end covers
  // the whole entry.
  a.state->trust->set_peer_trust("peer-b", "Bob", TrustLevel::Paired);
  const auto before = a.trusted();
  const std::vector<std::tuple<std::string, std::uint8_t, std::string>> cases = {
      {" \t", 5, "backend.commands.invalidDeviceInfo"},  // the id is looked at first
      {"", 0, "backend.commands.invalidDeviceInfo"},
      {"peer-b", 2, "backend.commands.trustLevelUnsupported"},
      {"peer-b", 255, "backend.commands.trustLevelUnsupported"},
  };
  for (const auto& [id, level, key] : cases) {
    auto result = set(id, "x", level);
    ASSERT_FALSE(result) << id << " " << int(level);
    EXPECT_EQ(result.error(), tr(key));
  }
  EXPECT_EQ(a.trusted(), before);
  EXPECT_TRUE(a.poster->posts().empty());
}

TEST_F(SetTrustLevel, NormalTrustIsLocalAndClearsAWaitingRevocation) {
  a.add_peer(kBob);
  a.state->trust->set_peer_trust("peer-b", "Bob", TrustLevel::Paired);
  // The time the trust began is remembered, because changing the level must not restart it.
  const auto since = a.trusted()[0].since;
  a.state->pairing.add_pending_trust_revocation("peer-b");
  // The id is trimmed before use, so " peer-b " finds the existing entry instead of making a
  // second one. A blank nickname keeps the known name.
  auto result = set(" peer-b ", "  ", 1);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::parse(*result),
            json::parse(R"([{"id":"peer-b","nickname":"Bob","level":1,"since":)" + std::to_string(since) + "}]"));
  // The peer is listed with an address and port, so the empty record shows that level 1 never
  // needs a notice, not that sending was impossible.
  EXPECT_TRUE(a.poster->posts().empty());
  EXPECT_FALSE(a.state->pairing.has_pending_trust_revocation("peer-b"));
}

TEST_F(SetTrustLevel, RemovingTrustTellsAReachablePeer) {
  a.add_peer(kBob);
  a.state->trust->set_peer_trust("peer-b", "Bob", TrustLevel::Paired);
  // Level 0 removes the entry altogether, so the returned list is empty and has no item with level
  // 0.
  auto result = set("peer-b", "", 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "[]");
  const auto posts = a.poster->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].host, "10.0.0.2");
  EXPECT_EQ(posts[0].port, 47812);
  EXPECT_EQ(posts[0].target, "/api/trust/revoke");
  const auto body = json::parse(posts[0].body);
  EXPECT_EQ(body["from"], "self-a");
  EXPECT_EQ(body["fromName"], "Ann");
  EXPECT_GT(body["ts"].get<std::int64_t>(), 0);
  // An empty optional never equals a duration, so this also fails if the revocation is posted
  // without a timeout of its own.
  EXPECT_EQ(posts[0].timeout, std::chrono::milliseconds(kRevokeTimeout));
  // The default 200 counted as delivery, so there is nothing left to retry.
  EXPECT_FALSE(a.state->pairing.has_pending_trust_revocation("peer-b"));
}

TEST_F(SetTrustLevel, ARevocationThatCannotBeDeliveredWaits) {
  PeerInfo no_port = kBob;
  no_port.id = "peer-p";
  no_port.port = 0;
  a.add_peer(kBob);
  a.add_peer(no_port);
  struct Case {
    std::string name;
    std::string id;
    net::HttpResult reply;
  };
  // The first two cases have nowhere to send to; their 200 would count as delivered if a post went
  // out by mistake. The last two are sent and fail, once without an answer and once with an error
  // status.
  const std::vector<Case> cases = {
      {"offline", "peer-gone", answer(200)},
      {"port not known", "peer-p", answer(200)},
      {"unreachable", "peer-b", no_answer()},
      {"refused", "peer-b", answer(403, "")},
  };
  for (const auto& c : cases) {
    // peer-b appears twice. Without this, the mark left by the unreachable case would let the
    // refused case pass without queueing anything.
    a.state->pairing.remove_pending_trust_revocation(c.id);
    a.poster->reply = [&](const Post&) { return c.reply; };
    // Also for a device that had no trust entry: the device still hears of it.
    ASSERT_TRUE(set(c.id, "", 0)) << c.name;
    EXPECT_TRUE(a.state->pairing.has_pending_trust_revocation(c.id)) << c.name;
  }
  // Nothing goes out for a device that is not heard or has no port.
  const auto posts = a.poster->posts();
  // Four cases but two posts, both from the peer-b rows.
  EXPECT_EQ(posts.size(), 2u);

  // Survives a restart.
  const auto reloaded = load_pending_trust_revocations(a.dir.path / "pending_trust_revocations.json");
  // Read back from the file in the data folder, not from memory. The ids form a set, so peer-b is
  // held once although it was queued twice.
  EXPECT_EQ(reloaded, (std::unordered_set<std::string>{"peer-gone", "peer-p", "peer-b"}));
}

// Trust has to be looked at again after the failed post. Queueing without that check would later
// deliver a revocation that ends the new pairing.
TEST_F(SetTrustLevel, AFailedRevocationIsNotQueuedOnceTheDeviceIsTrustedAgain) {
  a.add_peer(kBob);
  // Runs after the old entry was removed and before the command learns of the failure, which is
  // the gap this test is about.
  a.poster->reply = [&](const Post&) {
    // A new pairing completes while the revocation is on its way.
    a.state->trust->set_peer_trust("peer-b", "Bob", TrustLevel::Paired);
    return no_answer();
  };
  ASSERT_TRUE(set("peer-b", "", 0));
  EXPECT_FALSE(a.state->pairing.has_pending_trust_revocation("peer-b"));
}

TEST(SendTrustRevoke, OnlyA2xxAnswerCounts) {
  Device a{"self-a", "Ann"};
  struct Case {
    std::string name;
    std::string ip;
    std::uint16_t port;
    net::HttpResult reply;
    bool sent;
    bool told;
  };
  // An address of blanks counts as none, and without an address or port the function returns false
  // and sends nothing. The 500 carries a body that says ok and still fails, while 204 has no body
  // and succeeds: only the status decides.
  const std::vector<Case> cases = {
      {"blank address", "  ", 47812, answer(200), false, false},
      {"empty address", "", 47812, answer(200), false, false},
      {"port 0", "10.0.0.2", 0, answer(200), false, false},
      {"404", "10.0.0.2", 47812, answer(404, ""), true, false},
      {"500", "10.0.0.2", 47812, answer(500), true, false},
      {"no answer", "10.0.0.2", 47812, no_answer(), true, false},
      {"200 with any body", "10.0.0.2", 47812, answer(200, "whatever"), true, true},
      {"204", "10.0.0.2", 47812, answer(204, ""), true, true},
  };
  for (const auto& c : cases) {
    const std::size_t before = a.poster->posts().size();
    a.poster->reply = [&](const Post&) { return c.reply; };
    PeerInfo peer = kBob;
    peer.ip = c.ip;
    peer.port = c.port;
    EXPECT_EQ(a.run(send_trust_revoke(a.state, peer, a.poster)), c.told) << c.name;
    // Posts add up over the loop, so the count is taken relative to the start of the case.
    EXPECT_EQ(a.poster->posts().size(), before + (c.sent ? 1 : 0)) << c.name;
  }
}

TEST(PendingRevocationDelivery, DropsTheIdOnlyOnceThePeerAccepted) {
  Device a{"self-a", "Ann"};
  a.state->pairing.add_pending_trust_revocation("peer-b");

  a.poster->reply = [](const Post&) { return answer(403, ""); };
  // The call only starts the attempt and gives no result to wait for; drain() is what lets it
  // finish before the checks.
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  a.drain();
  // A 403 is an answer but not an acceptance, so the id must stay queued for the next attempt.
  EXPECT_TRUE(a.state->pairing.has_pending_trust_revocation("peer-b"));

  a.poster->reply = [](const Post&) { return answer(200); };
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  a.drain();
  EXPECT_FALSE(a.state->pairing.has_pending_trust_revocation("peer-b"));
  EXPECT_EQ(a.poster->posts().size(), 2u);

  // Nothing pending: nothing is sent.
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  a.drain();
  EXPECT_EQ(a.poster->posts().size(), 2u);
}

// Both calls are made before io runs, so the first attempt is still open when the second arrives,
// and that second call must do nothing. The mark for a running attempt has to be cleared after a
// failure too, or this peer would never be tried again.
TEST(PendingRevocationDelivery, OneAttemptPerPeerAtATime) {
  Device a{"self-a", "Ann"};
  a.state->pairing.add_pending_trust_revocation("peer-b");
  a.poster->reply = [](const Post&) { return no_answer(); };
  // Announcements arrive while the first attempt has not finished.
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  a.drain();
  EXPECT_EQ(a.poster->posts().size(), 1u);
  // Once it has ended, the next announcement tries again.
  deliver_pending_trust_revocation(a.state, a.app, kBob, a.poster);
  a.drain();
  // The id is still pending after the first failure, so this later call adds the second post.
  EXPECT_EQ(a.poster->posts().size(), 2u);
}

}  // namespace
}  // namespace corvane::commands
