/*
 * Signs a request's head and checks such a signature on the receiving side. Both directions build
 * the same byte string from the method, target, device id, time text, length, message id and body
 * hash text, so a check succeeds only when these arrive unchanged. The checker goes from field
 * parsing through the clock and the body hash to the public-key operation, and reports the first
 * test that fails.
 */
#include "common/crypto/request_signature.hpp"

#include <charconv>

#include "common/crypto/sha256.hpp"
#include "common/crypto/signed_text.hpp"

namespace corvane::crypto {

namespace {

constexpr std::string_view kPurpose = "corvane-request-v1";

// The order of the fields is part of the format, so signer and checker both come through here. An
// absent value goes in as an empty field and is not left out.
std::string request_text(const SignedRequestHead& head, std::string_view device, std::string_view time,
                         std::string_view body_hash) {
  return signed_text(kPurpose,
                     {head.method, head.target, device, time, head.content_length, head.message_id, body_hash});
}

std::optional<std::int64_t> parse_millis(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" yields 12 but stops at the 'a' and is refused, as is a
  // number beyond 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> request_signature_headers(const SigningKey& key,
                                                                           std::string_view device,
                                                                           const SignedRequestHead& head,
                                                                           std::optional<std::string_view> whole_body,
                                                                           std::int64_t now_ms) {
  const std::string time = std::to_string(now_ms);
  const std::string body_hash = whole_body ? sha256_hex(*whole_body) : std::string();
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back(kDeviceHeader, device);
  out.emplace_back(kTimeHeader, time);
  if (whole_body) out.emplace_back(kBodyHashHeader, body_hash);
  out.emplace_back(kSignatureHeader, to_hex(key.sign(request_text(head, device, time, body_hash))));
  return out;
}

RequestProof check_request_signature(const PublicKey& key, const SignedRequestHead& head,
                                     const RequestSignatureFields& fields, std::optional<std::string_view> whole_body,
                                     std::int64_t now_ms) {
  if (fields.signature.empty()) return RequestProof::Missing;
  const auto signature = signature_from_hex(fields.signature);
  const auto time = parse_millis(fields.time);
  if (!signature || !time || fields.device.empty()) return RequestProof::Malformed;
  if (!fresh(*time, now_ms)) return RequestProof::Stale;
  if (whole_body && fields.body_hash != sha256_hex(*whole_body)) return RequestProof::BodyMismatch;
  // The time goes in as the text received, not the parsed number: "7" and "07" parse alike but
  // sign differently.
  if (!verify(key, request_text(head, fields.device, fields.time, fields.body_hash), *signature))
    return RequestProof::Forged;
  return RequestProof::Valid;
}

}  // namespace corvane::crypto
