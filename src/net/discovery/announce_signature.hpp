#pragma once

// The signature of an announcement: the device's id, port and the other
// fields that say who it is, with its time, so a recorded announcement
// stops passing once the skew window is over. The address is not signed:
// the receiver takes it from the datagram's source.

#include <cstdint>

#include "common/crypto/signing_key.hpp"
#include "records/discovery.hpp"

namespace corvane::discovery {

// The signature of `announce` as it will be sent.
AnnounceSignature sign_announce(const Announce& announce, const crypto::SigningKey& key);

enum class AnnounceProof {
  Valid,
  Missing,    // no signature
  Malformed,  // a key or signature that does not parse
  OtherKey,   // signed, but not with the key this device paired with
  Stale,      // ts outside the skew window
  Forged,     // the signature does not verify
};

// Checks the announcement of a device whose key is `known`, as it arrived.
AnnounceProof check_announce(const Announce& announce, const AnnounceSignature& signature,
                             const crypto::PublicKey& known, std::int64_t now_ms);

}  // namespace corvane::discovery
