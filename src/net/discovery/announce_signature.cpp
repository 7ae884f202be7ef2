/*
 * Signs this device's announcements and judges those of a paired device. Both directions build the
 * signed bytes with announce_text, so they agree only while the fields and their order are the
 * same on both devices.
 */
#include "net/discovery/announce_signature.hpp"

#include <string>

#include "common/crypto/signed_text.hpp"

namespace corvane::discovery {

namespace {

constexpr std::string_view kPurpose = "corvane-announce-v1";

// Adding, dropping or moving a field here makes announcements from devices with the former layout
// come out as Forged.
std::string announce_text(const Announce& a, std::string_view public_key) {
  const std::string v = std::to_string(a.v);
  const std::string port = std::to_string(a.port);
  const std::string ts = std::to_string(a.ts);
  return crypto::signed_text(kPurpose, {a.app, v, a.id, a.nickname, port, ts, a.platform, public_key});
}

}  // namespace

AnnounceSignature sign_announce(const Announce& announce, const crypto::SigningKey& key) {
  AnnounceSignature out{.public_key = crypto::to_hex(key.public_key())};
  // The public key is part of the signed text, so it has to be filled in before this.
  out.sig = crypto::to_hex(key.sign(announce_text(announce, *out.public_key)));
  return out;
}

AnnounceProof check_announce(const Announce& announce, const AnnounceSignature& signed_with,
                             const crypto::PublicKey& known, std::int64_t now_ms) {
  if (!signed_with.sig) return AnnounceProof::Missing;
  const auto signature = crypto::signature_from_hex(*signed_with.sig);
  const auto named = crypto::public_key_from_hex(signed_with.public_key.value_or(""));
  if (!signature || !named) return AnnounceProof::Malformed;
  // The order decides the answer: an old announcement signed with another key is OtherKey, not
  // Stale.
  if (*named != known) return AnnounceProof::OtherKey;
  if (!crypto::fresh(announce.ts, now_ms)) return AnnounceProof::Stale;
  // Uses the key's hex text as received, because that exact spelling was signed.
  if (!crypto::verify(known, announce_text(announce, *signed_with.public_key), *signature))
    return AnnounceProof::Forged;
  return AnnounceProof::Valid;
}

}  // namespace corvane::discovery
