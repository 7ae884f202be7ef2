// The pairing commands of both devices against a stand-in peer: what goes
// out, to where, and what the command and the tables say afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "trust_fixture.hpp"

namespace corvane::commands {
namespace {

using namespace trust_testing;
using nlohmann::json;

// Port 47812 differs from the ports used for the local device in these tests, so an address taken
// from the wrong side shows up as a failed comparison.
const PeerInfo kBob{
    .id = "peer-b", .nickname = "Bob", .ip = "10.0.0.2", .port = 47812, .last_seen = 1, .platform = "linux"};

// Looks the text up at call time, so expectations built with it follow whichever language the
// process is set to.
std::string tr(std::string_view key) { return i18n::translate(key); }

TEST(PairingCode, FourDigitsFromTheUuidsValueModuloTenThousand) {
  // Read as one 128-bit number, the first UUID is 2^78 + 2^63. Those powers end in 6544 and 5808,
  // which add up to 12352 and leave 2352. The third UUID has upper-case hex digits, which must
  // count like lower-case ones. The fourth leaves just 8, so the code has to be padded to four
  // digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"00000000-0000-4000-8000-000000000000", "2352"},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", "3055"},
      {"12345678-9ABC-4DEF-8123-456789ABCDEF", "2287"},
      {"3c674b36-1858-4970-bbbf-93e43f2c09c8", "0008"},
  };
  for (const auto& [uuid, code] : cases) EXPECT_EQ(pairing_code_from_uuid(uuid), code) << uuid;
}

// GoogleTest builds a new fixture for every test, so the slot, peers and recorded posts start
// fresh. start() returns only after the command and the work it spawned have run out.
struct StartPairing : ::testing::Test {
  Device a{"self-a", "Ann"};
  CommandResult start(std::string peer_id) { return a.run(start_trust_pairing(a.ctx(), std::move(peer_id), a.poster)); }
};

TEST_F(StartPairing, PostsTheRequestKeepsTheSlotAndGivesTheCode) {
  a.add_peer(kBob);
  // Set apart from the peer's 47812, so that fromPort in the body can be told from the port the
  // request is sent to.
  a.state->service_port = 47899;
  auto result = start("peer-b");
  ASSERT_TRUE(result) << result.error();
  const auto info = json::parse(*result);
  const std::string code = info["code"];
  // This has to come before the digit check, because all_of is true for an empty string.
  ASSERT_EQ(code.size(), 4u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
  // The text form of a UUID is 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(info["requestId"].get<std::string>().size(), 36u);
  EXPECT_EQ(info["peerId"], "peer-b");
  EXPECT_EQ(info["peerName"], "Bob");
  EXPECT_EQ(info["peerPort"], 47812);

  const auto posts = a.poster->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].host, "10.0.0.2");
  EXPECT_EQ(posts[0].port, 47812);
  EXPECT_EQ(posts[0].target, "/api/trust/request");
  const auto body = json::parse(posts[0].body);
  EXPECT_EQ(body["requestId"], info["requestId"]);
  // Both users compare this code, so the one sent must be the one the command returned, leading
  // zeros included.
  EXPECT_EQ(body["code"], code);
  EXPECT_EQ(body["from"], "self-a");
  EXPECT_EQ(body["fromName"], "Ann");
  // The asking device gives its own service port here. The answering side posts its decision to
  // the port stored with the request, so a wrong value would send the answer elsewhere.
  EXPECT_EQ(body["fromPort"], 47899);

  const auto slot = a.outgoing();
  ASSERT_TRUE(slot);
  // The whole struct is compared, so address and port must be stored too: cancelling later posts
  // to the address kept in the slot.
  EXPECT_EQ(*slot, (OutgoingPairing{.request_id = info["requestId"],
                                    .peer_id = "peer-b",
                                    .peer_name = "Bob",
                                    .peer_ip = "10.0.0.2",
                                    .peer_port = 47812}));
}

TEST_F(StartPairing, RefusalsBeforeSendingLeaveTheSlotAlone) {
  const OutgoingPairing earlier{
      .request_id = "r0", .peer_id = "x", .peer_name = "X", .peer_ip = "1.1.1.1", .peer_port = 1};
  // A slot filled beforehand makes an early write visible: a command that stored or cleared the
  // slot before looking the peer up would lose this entry.
  a.state->pairing.set_outgoing(earlier);
  PeerInfo no_port = kBob;
  no_port.id = "peer-p";
  // Port 0 stands for a peer that is known but whose port is not, which gets a different message
  // from a peer that is not listed.
  no_port.port = 0;
  a.add_peer(no_port);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "common.peerOffline"},
      {"peer-gone", "common.peerOffline"},
      {"peer-p", "common.peerPortPending"},
  };
  for (const auto& [id, key] : cases) {
    auto result = start(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), tr(key)) << id;
  }
  // Checked once after the loop, since posts add up over the cases and a single one from any of
  // them would show.
  EXPECT_TRUE(a.poster->posts().empty());
  EXPECT_EQ(a.outgoing(), earlier);
}

TEST_F(StartPairing, AFailedRequestEmptiesTheSlot) {
  // The expected texts below are literal English, so the process-wide language has to be switched
  // before the first command runs.
  auto& translations = i18n::process_translations();
  const bool was = translations.set_english(true);
  a.add_peer(kBob);
  struct Case {
    net::HttpResult reply;
    std::string error;
  };
  // Three kinds of failure have their own message: no HTTP answer at all, an error status, which
  // is named with its reason phrase, and a 200 whose body does not confirm with ok. A 200 alone
  // therefore does not count as success.
  const std::vector<Case> cases = {
      {no_answer(), "Cannot reach the other device"},
      {answer(404, "nope"), "The other device did not respond (HTTP 404 Not Found)"},
      {answer(500, ""), "The other device did not respond (HTTP 500 Internal Server Error)"},
      // The peer kept nothing, so there is no pairing to wait for.
      {answer(200, R"({"message":"Incomplete parameters","ok":false})"), "Cannot notify the other device"},
      {answer(200, "not json"), "Cannot notify the other device"},
  };
  for (const auto& c : cases) {
    // Capturing c by reference is enough, because start() runs the command to its end within this
    // pass and the next pass installs a new reply.
    a.poster->reply = [&](const Post&) { return c.reply; };
    auto result = start("peer-b");
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(a.outgoing()) << c.error;
  }
  translations.set_english(was);
}

// A failing request may clear the slot only if the slot still holds that same request. Clearing it
// unconditionally would drop the newer pairing, and its answer would then find nothing waiting.
TEST_F(StartPairing, AFailureLeavesANewerPairingInTheSlot) {
  a.add_peer(kBob);
  const OutgoingPairing newer{
      .request_id = "newer", .peer_id = "peer-c", .peer_name = "C", .peer_ip = "10.0.0.3", .peer_port = 47811};
  // The reply runs inside post_json, so the slot changes after the request was recorded and before
  // the command sees the failure.
  a.poster->reply = [&](const Post&) {
    // Another pairing starts while this request is on its way.
    a.state->pairing.set_outgoing(newer);
    return no_answer();
  };
  EXPECT_FALSE(start("peer-b"));
  EXPECT_EQ(a.outgoing(), newer);
}

TEST(CancelPairing, TellsThePeerOnlyWhenTheSlotHoldsTheRequest) {
  Device a{"self-a", "Ann"};
  a.state->pairing.set_outgoing(OutgoingPairing{
      .request_id = "r1", .peer_id = "peer-b", .peer_name = "Bob", .peer_ip = "10.0.0.2", .peer_port = 47812});
  // An id that does not match is no error: the command still answers null, but the slot stays and
  // nothing is posted.
  EXPECT_EQ(a.run(cancel_trust_pairing(a.ctx(), "other", a.poster)), json_null());
  EXPECT_TRUE(a.poster->posts().empty());
  EXPECT_TRUE(a.outgoing());

  // Cancelling is decided locally. Even when the peer cannot be reached, the slot must be emptied
  // and the answer is the same null.
  a.poster->reply = [](const Post&) { return no_answer(); };
  EXPECT_EQ(a.run(cancel_trust_pairing(a.ctx(), "r1", a.poster)), json_null());
  EXPECT_FALSE(a.outgoing());
  const auto posts = a.poster->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].host, "10.0.0.2");
  EXPECT_EQ(posts[0].port, 47812);
  EXPECT_EQ(posts[0].target, "/api/trust/cancel");
  // Compared as raw text, unlike the bodies that are parsed first, so key order and the absence of
  // spaces are fixed here as well.
  EXPECT_EQ(posts[0].body, R"({"requestId":"r1","from":"self-a"})");
}

// The answering device, with one request waiting before each test. Tests that need another port
// store the request again under the same id.
struct RespondRequest : ::testing::Test {
  Device b{"self-b", "Bob"};
  // As the request route keeps it: fromIp is where the request came from.
  TrustRequestPayload request{.request_id = "r1",
                              .code = "0042",
                              .from = "peer-a",
                              .from_name = "Ann",
                              .from_ip = "10.0.0.1",
                              .from_port = 47811,
                              .ts = 1};

  // Stores a copy, so tests can still derive variants from the request member.
  void SetUp() override { b.put_request(request); }
  CommandResult respond(std::string id, std::string code, bool accept) {
    return b.run(respond_trust_request(b.ctx(), std::move(id), std::move(code), accept, b.poster));
  }
};

TEST_F(RespondRequest, AcceptWithTheCodeAnswersTheSourceAndTrustsAtFullLevel) {
  // Queued beforehand so that the check at the end can see the acceptance remove it.
  b.state->pairing.add_pending_trust_revocation("peer-a");
  // Blanks and tabs around the typed code are ignored; the digits between them must match exactly.
  auto result = respond("r1", " 0042\t", true);
  ASSERT_TRUE(result) << result.error();
  const auto list = json::parse(*result);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "peer-a");
  EXPECT_EQ(list[0]["nickname"], "Ann");
  // set_trust_level refuses the value 2, so a caller cannot reach this level by simply setting it.
  EXPECT_EQ(list[0]["level"], 2);

  const auto posts = b.poster->posts();
  ASSERT_EQ(posts.size(), 1u);
  // The answer goes to the address and port stored with the request. No peer entry for peer-a was
  // added, so the peer table is not needed.
  EXPECT_EQ(posts[0].host, "10.0.0.1");
  EXPECT_EQ(posts[0].port, 47811);
  EXPECT_EQ(posts[0].target, "/api/trust/respond");
  const auto body = json::parse(posts[0].body);
  EXPECT_EQ(body["requestId"], "r1");
  EXPECT_EQ(body["approved"], true);
  EXPECT_EQ(body["from"], "self-b");
  EXPECT_EQ(body["fromName"], "Bob");

  // An accepted request is used up and cannot be answered a second time.
  EXPECT_FALSE(b.pending_request("r1"));
  // A late delivery of the old revocation would undo this pairing.
  EXPECT_FALSE(b.state->pairing.has_pending_trust_revocation("peer-a"));
}

TEST_F(RespondRequest, RefusedAcceptsKeepTheRequestAndTrustNobody) {
  struct Case {
    std::string name;
    std::string request_id;
    std::string code;
    std::uint16_t port;
    std::optional<net::HttpResult> reply;  // none: nothing may be sent
    std::string key;
  };
  // Codes are compared as text, not as numbers: "42" and "00042" both have the value of "0042" and
  // are still refused. The rows without a reply must fail before anything is sent, while the
  // others fail because the peer did not confirm with ok.
  const std::vector<Case> cases = {
      {"unknown request", "r9", "0042", 47811, std::nullopt, "backend.commands.pairExpired"},
      {"wrong code", "r1", "0043", 47811, std::nullopt, "backend.commands.codeMismatch"},
      {"leading zeros left out", "r1", "42", 47811, std::nullopt, "backend.commands.codeMismatch"},
      {"leading zero added", "r1", "00042", 47811, std::nullopt, "backend.commands.codeMismatch"},
      {"no port", "r1", "0042", 0, std::nullopt, "backend.commands.peerAddressUnknownTrust"},
      {"unreachable", "r1", "0042", 47811, no_answer(), "backend.commands.notifyPeerFailed"},
      {"status 500", "r1", "0042", 47811, answer(500), "backend.commands.notifyPeerFailed"},
      // The asking device no longer waits: trusting it here would be one-sided.
      {"peer says no", "r1", "0042", 47811, answer(200, R"({"message":"expired","ok":false})"),
       "backend.commands.notifyPeerFailed"},
      {"answer without ok", "r1", "0042", 47811, answer(200, "{}"), "backend.commands.notifyPeerFailed"},
  };
  for (const auto& c : cases) {
    auto stored = request;
    stored.from_port = c.port;
    // Stored anew in every pass, because the port differs between cases.
    b.put_request(stored);
    // The poster keeps its records over the whole loop, so each case is judged by how many posts
    // it adds.
    const std::size_t sent_before = b.poster->posts().size();
    // Cases that must not send still get a good answer here. If one did send, the accept would go
    // through and the test would fail, rather than be hidden by a second error.
    b.poster->reply = [&](const Post&) { return c.reply.value_or(answer(200)); };
    auto result = respond(c.request_id, c.code, true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), tr(c.key)) << c.name;
    EXPECT_EQ(b.poster->posts().size(), sent_before + (c.reply ? 1 : 0)) << c.name;
    // The request survives a refusal, so the user can correct the code or try again once the peer
    // is reachable.
    EXPECT_TRUE(b.pending_request("r1")) << c.name;
    EXPECT_TRUE(b.trusted().empty()) << c.name;
  }
}

// Declining needs no proof and no confirmation: an empty code and an unreachable peer still give
// success, and the request is gone. The peer is told if possible, but its answer changes nothing.
TEST_F(RespondRequest, DeclineIgnoresTheCodeAndTheOutcome) {
  b.poster->reply = [](const Post&) { return no_answer(); };
  auto result = respond("r1", "", false);
  ASSERT_TRUE(result) << result.error();
  // The command returns the trusted list, which is empty because declining adds nobody.
  EXPECT_EQ(*result, "[]");
  EXPECT_FALSE(b.pending_request("r1"));
  const auto posts = b.poster->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].host, "10.0.0.1");
  EXPECT_EQ(json::parse(posts[0].body)["approved"], false);
}

// A missing port stops an accept with an error, but a decline only skips the notice and still
// removes the request.
TEST_F(RespondRequest, DeclineWithoutAPortSendsNothing) {
  auto stored = request;
  stored.from_port = 0;
  b.put_request(stored);
  ASSERT_TRUE(respond("r1", "wrong", false));
  EXPECT_TRUE(b.poster->posts().empty());
  EXPECT_FALSE(b.pending_request("r1"));
}

TEST(TrustCommandTable, CallsReachTheBodiesWithTheirKeys) {
  Device a{"self-a", "Ann"};
  CommandTable table;
  register_trust_pairing_commands(table, a.poster);
  std::vector<std::pair<bool, json>> answers;
  // The payload is parsed as JSON for failures too, so an error has to arrive as a quoted JSON
  // string, not as bare text. Draining before returning keeps the answers in call order.
  auto call = [&](std::string name, std::string args) {
    table.dispatch(
        CommandCall{.name = std::move(name),
                    .args_json = std::move(args),
                    .respond = [&](bool ok, std::string payload) { answers.emplace_back(ok, json::parse(payload)); }},
        a.ctx(), a.io.get_executor());
    a.drain();
  };
  call("start_trust_pairing", R"({"peerId":"gone"})");
  call("cancel_trust_pairing", R"({"requestId":"r1"})");
  call("respond_trust_request", R"({"requestId":"r1","code":"1","accept":true})");
  call("set_trust_level", R"({"peerId":"p1","nickname":"Pat","level":1})");
  // Fatal on purpose: the lines below index into answers, and a call that never responded would
  // leave the vector too short.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], std::make_pair(false, json(tr("common.peerOffline"))));
  EXPECT_EQ(answers[1], std::make_pair(true, json(nullptr)));
  EXPECT_EQ(answers[2], std::make_pair(false, json(tr("backend.commands.pairExpired"))));
  // A level can be set for a device that is neither a listed peer nor trusted before; the given
  // nickname then becomes its name.
  EXPECT_TRUE(answers[3].first);
  EXPECT_EQ(answers[3].second[0]["nickname"], "Pat");
  EXPECT_EQ(a.state->trust->trust_level("p1"), TrustLevel::Trusted);
}

}  // namespace
}  // namespace corvane::commands
