#pragma once

// The signature a device puts on its requests to peers. It covers the
// request line, the signer's id and time, the declared length and the
// message id of a file, and the hash of a body sent whole. A streamed body
// is not hashed (it is not read before the answer begins); its length and
// message id still bind it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/crypto/signing_key.hpp"

namespace corvane::crypto {

inline constexpr std::string_view kDeviceHeader = "X-CorVane-Device";
inline constexpr std::string_view kTimeHeader = "X-CorVane-Time";
inline constexpr std::string_view kBodyHashHeader = "X-CorVane-Body-Hash";
inline constexpr std::string_view kSignatureHeader = "X-CorVane-Signature";

// What of a request's head the signature covers, as it travels.
struct SignedRequestHead {
  std::string_view method;          // "GET", "POST"
  std::string_view target;          // origin form, as on the request line
  std::string_view content_length;  // the header's text; empty when absent
  std::string_view message_id;      // X-Message-Id; empty when absent
};

// The signature fields a request carries; empty where a header is absent.
struct RequestSignatureFields {
  std::string_view device;
  std::string_view time;
  std::string_view body_hash;
  std::string_view signature;
};

// The four headers (no body hash without `whole_body`).
std::vector<std::pair<std::string, std::string>> request_signature_headers(const SigningKey& key,
                                                                           std::string_view device,
                                                                           const SignedRequestHead& head,
                                                                           std::optional<std::string_view> whole_body,
                                                                           std::int64_t now_ms);

enum class RequestProof {
  Valid,
  Missing,       // no signature
  Malformed,     // a field that does not parse
  Stale,         // time outside the skew window
  BodyMismatch,  // a body read whole whose hash is absent or differs
  Forged,        // the signature does not verify
};

// Checks `fields` against the device's `key`. `whole_body` is the body when
// the receiver holds it whole: then it must match the signed hash.
RequestProof check_request_signature(const PublicKey& key, const SignedRequestHead& head,
                                     const RequestSignatureFields& fields, std::optional<std::string_view> whole_body,
                                     std::int64_t now_ms);

}  // namespace corvane::crypto
