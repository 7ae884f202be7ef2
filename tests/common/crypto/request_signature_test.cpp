/*
 * Signs one request and then changes its head, headers, body or the clock to see which verdict the
 * receiver reaches. request_signature_headers turns the key, device id, head, optional body and
 * time into headers, and Signed returns them as the fields that check_request_signature reads
 * along with the public key. The signature is made once per form, streamed or whole, and the cases
 * alter copies of it. The framing of the signed text is tested separately.
 */
#include "common/crypto/request_signature.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/crypto/sha256.hpp"
#include "common/crypto/signed_text.hpp"
#include "support/temp_dir.hpp"

namespace corvane::crypto {
namespace {

// Passed in as the time on both sides, so the results do not depend on the system clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(SignedText, FieldsAreBoundByTheirLengths) {
  // Moving bytes from one field to the next must change the text.
  EXPECT_NE(signed_text("p", {"ab", "c"}), signed_text("p", {"a", "bc"}));
  // The leading text is bound as well, so a text made for one purpose differs from one made for
  // another with the same fields.
  EXPECT_NE(signed_text("p", {"a"}), signed_text("q", {"a"}));
  // Plain joining would give "a" both times; an empty field still has to take its place.
  EXPECT_NE(signed_text("p", {"", "a"}), signed_text("p", {"a", ""}));
}

struct Signed {
  std::map<std::string, std::string> headers;
  // The views point into headers, so they are valid only while this object lives and the map is
  // unchanged. A missing header gives an empty view, the same as an empty one.
  RequestSignatureFields fields() const {
    auto get = [this](std::string_view name) -> std::string_view {
      auto it = headers.find(std::string(name));
      return it == headers.end() ? std::string_view() : std::string_view(it->second);
    };
    return {get(kDeviceHeader), get(kTimeHeader), get(kBodyHashHeader), get(kSignatureHeader)};
  }
};

TEST(RequestSignature, EveryCoveredPartOfTheRequestIsBound) {
  test_support::TempDir dir("request-signature");
  const auto key = *SigningKey::load_or_create(dir / "device.key");
  const auto other = *SigningKey::load_or_create(dir / "other.key");
  const SignedRequestHead head{.method = "POST", .target = "/api/upload", .content_length = "5", .message_id = "m-1"};
  const std::string body = R"({"from":"dev-1","text":"hi"})";

  Signed streamed;
  // Without a body to hash, as when it is streamed, no hash header is made.
  for (auto& [n, v] : request_signature_headers(key, "dev-1", head, std::nullopt, kNow)) streamed.headers[n] = v;
  EXPECT_FALSE(streamed.headers.contains(std::string(kBodyHashHeader)));
  Signed whole;
  for (auto& [n, v] : request_signature_headers(key, "dev-1", head, body, kNow)) whole.headers[n] = v;

  // Takes its Signed by value, so changing a header leaves the shared original intact for the
  // other cases.
  auto with = [](Signed s, std::string_view name, std::string value) {
    s.headers[std::string(name)] = std::move(value);
    return s;
  };
  auto head_with = [&head](auto change) {
    SignedRequestHead h = head;
    change(h);
    return h;
  };
  // The verdicts show which check answers. A replaced hash that fits the replaced body passes the
  // body comparison, yet is Forged because the signature covers the hash. A time moved by 1 is far
  // within the skew, so only the signature catches it. The late limit lies between 89'000 and
  // 91'000.
  const struct {
    const char* name;
    Signed sent;
    SignedRequestHead seen;
    std::optional<std::string_view> whole_body;
    std::int64_t now;
    RequestProof proof;
  } cases[] = {
      {"streamed as sent", streamed, head, std::nullopt, kNow, RequestProof::Valid},
      {"whole as sent", whole, head, std::string_view(body), kNow, RequestProof::Valid},
      {"late within the skew", streamed, head, std::nullopt, kNow + 89'000, RequestProof::Valid},
      {"too late", streamed, head, std::nullopt, kNow + 91'000, RequestProof::Stale},
      {"from the future", streamed, head, std::nullopt, kNow - 91'000, RequestProof::Stale},
      {"other method", streamed, head_with([](auto& h) { h.method = "GET"; }), std::nullopt, kNow,
       RequestProof::Forged},
      {"other target", streamed, head_with([](auto& h) { h.target = "/api/upload/retry"; }), std::nullopt, kNow,
       RequestProof::Forged},
      {"other length", streamed, head_with([](auto& h) { h.content_length = "6"; }), std::nullopt, kNow,
       RequestProof::Forged},
      {"other message id", streamed, head_with([](auto& h) { h.message_id = "m-2"; }), std::nullopt, kNow,
       RequestProof::Forged},
      {"other body", whole, head, std::string_view(R"({"from":"dev-1","text":"ho"})"), kNow,
       RequestProof::BodyMismatch},
      {"whole body without a hash", streamed, head, std::string_view(body), kNow, RequestProof::BodyMismatch},
      {"hash of another body", with(whole, kBodyHashHeader, sha256_hex("x")), head, std::string_view("x"), kNow,
       RequestProof::Forged},
      {"other device named", with(streamed, kDeviceHeader, "dev-2"), head, std::nullopt, kNow, RequestProof::Forged},
      {"time moved", with(streamed, kTimeHeader, std::to_string(kNow + 1)), head, std::nullopt, kNow,
       RequestProof::Forged},
      {"time not a number", with(streamed, kTimeHeader, "soon"), head, std::nullopt, kNow, RequestProof::Malformed},
      {"signature not hex", with(streamed, kSignatureHeader, "zz"), head, std::nullopt, kNow, RequestProof::Malformed},
      {"no signature", with(streamed, kSignatureHeader, ""), head, std::nullopt, kNow, RequestProof::Missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_request_signature(key.public_key(), c.seen, c.sent.fields(), c.whole_body, c.now), c.proof)
        << c.name;
  }
  // The untouched request fails against another device's key, so the verdict depends on who
  // signed.
  EXPECT_EQ(check_request_signature(other.public_key(), head, streamed.fields(), std::nullopt, kNow),
            RequestProof::Forged);
}

}  // namespace
}  // namespace corvane::crypto
