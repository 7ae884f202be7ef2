// The sender proof every peer route runs first, without sockets.
#include "net/server/signed_requests.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/crypto/request_signature.hpp"
#include "common/util/time.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;

// Answers with the device the check found the request signed by.
boost::asio::awaitable<PeerResponse> reached(ServerContext, PeerRequest& req) {
  // Returning the name as the body lets a test see whose signature was accepted, or an empty body
  // if none was.
  co_return text_response(http::status::ok, req.signed_by);
}

// Converts without copying, so the result is valid only as long as the message text it points to.
std::string_view view(boost::beast::string_view v) { return {v.data(), v.size()}; }

// Signs the request as the peer client does, as `device` with `key`.
void sign(PeerRequest& req, const crypto::SigningKey& key, std::string_view device, bool whole,
          std::int64_t at = util::now_millis()) {
  // These four values are signed besides the body, so they must be set before signing. An absent
  // header is signed as an empty value.
  const crypto::SignedRequestHead head{.method = view(req.message.method_string()),
                                       .target = view(req.message.target()),
                                       .content_length = view(req.message[http::field::content_length]),
                                       .message_id = view(req.message["x-message-id"])};
  // A whole body is signed too; for a streamed one the signature is made without it.
  const auto body = whole ? std::optional<std::string_view>(req.message.body()) : std::nullopt;
  // All headers are computed before the first is set, so changing the message here cannot disturb
  // the views in `head`.
  for (auto& [name, value] : crypto::request_signature_headers(key, device, head, body, at))
    req.message.set(name, value);
}

struct SignedRequestsTest : ::testing::Test {
  Fixture f;
  // Declared before the keys, which are created in this folder.
  TempDir keys{"request-keys"};
  crypto::SigningKey paired = *crypto::SigningKey::load_or_create(keys / "paired.key");
  crypto::SigningKey second = *crypto::SigningKey::load_or_create(keys / "second.key");
  crypto::SigningKey stranger = *crypto::SigningKey::load_or_create(keys / "stranger.key");
  // The two routes differ in how the body is taken: /whole has it read before the handler runs,
  // /stream leaves it to the handler. The signature check has to suit both.
  Router router{{
      {http::verb::post, "/whole", reached},
      {http::verb::post, "/stream", reached, Callers::Any, BodyMode::Stream},
  }};

  // Two devices paired with different keys and one paired without any. The stranger's key is never
  // registered.
  void pair_devices() {
    f.state->trust->set_peer_trust("paired-1", "P", TrustLevel::Paired, crypto::to_hex(paired.public_key()));
    f.state->trust->set_peer_trust("paired-2", "Q", TrustLevel::Paired, crypto::to_hex(second.public_key()));
    f.state->trust->set_peer_trust("keyless-1", "K", TrustLevel::Paired);
  }
  http::status status(PeerRequest req) { return f.run(router.handle(f.ctx(), req)).status; }
};

// A text names its sender inside the body, in "from".
PeerRequest text_from(std::string_view from, std::string_view target = "/whole") {
  return make_request(http::verb::post, target, R"({"id":"m-1","from":")" + std::string(from) + R"(","text":"hi"})");
}

// An upload names its sender in a header. The 1024 is only declared: the body stays empty, which
// does no harm as `reached` never reads it.
PeerRequest upload_from(std::string_view sender_code) {
  auto req = make_request(http::verb::post, "/stream", "", "application/octet-stream");
  req.message.set("x-sender-code", sender_code);
  req.message.set("x-message-id", "m-2");
  req.message.set(http::field::content_length, "1024");
  return req;
}

TEST_F(SignedRequestsTest, SignaturesOfKeyedDevicesAreCheckedBeforeAnyRoute) {
  pair_devices();
  using Change = std::function<void(SignedRequestsTest&, PeerRequest&)>;
  const Change none = [](auto&, auto&) {};
  // Each row takes a request, changes it and gives the expected status and signer. An unsigned
  // request in a keyed device's name still passes this check with no signer; refusing it is left
  // to sender_unproven, tested below.
  const struct {
    const char* name;
    PeerRequest request;
    Change change;
    http::status status;
    std::string signed_by;
  } cases[] = {
      {"unsigned", text_from("paired-1"), none, http::status::ok, ""},
      {"signed text", text_from("paired-1"), [](auto& t, auto& r) { sign(r, t.paired, "paired-1", true); },
       http::status::ok, "paired-1"},
      {"signed, then the body changed", text_from("paired-1"),
       [](auto& t, auto& r) {
         sign(r, t.paired, "paired-1", true);
         // "hi" becomes "ho", so the length stays the same and only the body's hash can show the
         // change.
         r.message.body() = R"({"id":"m-1","from":"paired-1","text":"ho"})";
       },
       http::status::forbidden, ""},
      {"signed without the body's hash", text_from("paired-1"),
       [](auto& t, auto& r) { sign(r, t.paired, "paired-1", false); }, http::status::forbidden, ""},
      {"signed long ago", text_from("paired-1"),
       [](auto& t, auto& r) { sign(r, t.paired, "paired-1", true, util::now_millis() - 120'000); },
       http::status::forbidden, ""},
      {"a stranger's key in a keyed device's name", text_from("paired-1"),
       [](auto& t, auto& r) { sign(r, t.stranger, "paired-1", true); }, http::status::forbidden, ""},
      {"a keyed device's name alone", text_from("someone"),
       [](auto&, auto& r) { r.message.set(crypto::kDeviceHeader, "paired-1"); }, http::status::forbidden, ""},
      {"a device without a key proves nothing by signing", text_from("keyless-1"),
       [](auto& t, auto& r) { sign(r, t.stranger, "keyless-1", true); }, http::status::ok, ""},
      {"signed upload", upload_from("paired-1"), [](auto& t, auto& r) { sign(r, t.paired, "paired-1", false); },
       http::status::ok, "paired-1"},
      {"signed upload, then its length changed", upload_from("paired-1"),
       [](auto& t, auto& r) {
         sign(r, t.paired, "paired-1", false);
         // The body of an upload is not covered by its signature, but the declared length is: 1024
         // turned into 2048 no longer fits.
         r.message.set(http::field::content_length, "2048");
       },
       http::status::forbidden, ""},
      {"signed upload, then its message id changed", upload_from("paired-1"),
       [](auto& t, auto& r) {
         sign(r, t.paired, "paired-1", false);
         // The message id is signed too, so a signed upload cannot be attached to another message.
         r.message.set("x-message-id", "m-3");
       },
       http::status::forbidden, ""},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const while signing and handling both change the request.
    PeerRequest req = c.request;
    c.change(*this, req);
    auto res = f.run(router.handle(f.ctx(), req));
    EXPECT_EQ(res.status, c.status) << c.name;
    // Only an accepted request reaches the handler, so only then does the body name the signer.
    if (res.status == http::status::ok) {
      EXPECT_EQ(res.body, c.signed_by) << c.name;
    }
  }
}

TEST_F(SignedRequestsTest, AKeyedDeviceIsNeverTakenWithoutItsOwnSignature) {
  pair_devices();
  // A fresh request has no signer, just as after the check of an unsigned one.
  PeerRequest none;
  PeerRequest by_first;
  by_first.signed_by = "paired-1";
  // A sender counts as unproven only if a key is stored for it and the request was not signed by
  // that same device. Another device's valid signature does not help, and without a stored key
  // there is nothing to prove.
  const struct {
    const char* name;
    const PeerRequest& request;
    std::string sender;
    bool unproven;
  } cases[] = {
      {"keyed, unsigned", none, "paired-1", true},
      {"keyed, signed by it", by_first, "paired-1", false},
      {"keyed, signed by another keyed device", by_first, "paired-2", true},
      {"paired without a key", none, "keyless-1", false},
      {"a stranger", none, "someone", false},
      {"no sender named", none, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sender_unproven(f.ctx(), c.request, c.sender), c.unproven) << c.name;
}

TEST_F(SignedRequestsTest, AKeyOncePairedStaysUntilTheTrustEnds) {
  pair_devices();
  PeerRequest unsigned_request;
  // Pairing again without giving a key keeps the stored one, so an unsigned request still does not
  // count as this device's.
  f.state->trust->set_peer_trust("paired-1", "P again", TrustLevel::Paired);
  EXPECT_TRUE(sender_unproven(f.ctx(), unsigned_request, "paired-1"));
  // A key that does not parse is no key and replaces nothing.
  f.state->trust->set_peer_trust("paired-1", "P", TrustLevel::Paired, "not-a-key");
  // Compares the key itself, as the earlier one must survive both calls unchanged.
  EXPECT_EQ(f.state->trust->public_key("paired-1"), paired.public_key());
  // A revocation removes the entry with its key: the device is a stranger again.
  f.state->trust->set_peer_trust("paired-1", "", TrustLevel::None);
  // With the key gone, no signature is asked for under this name any more.
  EXPECT_FALSE(sender_unproven(f.ctx(), unsigned_request, "paired-1"));
}

}  // namespace
}  // namespace corvane::server
