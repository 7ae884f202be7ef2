#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/crypto/signing_key.hpp"
#include "records/trust.hpp"

namespace corvane {

// The trusted devices: the path of trust.json and the list, in order of
// creation, behind one lock. Every change rewrites the whole file.
struct TrustStore {
  std::filesystem::path path;
  mutable std::mutex mutex;
  std::vector<TrustedPeer> peers;

  // A copy sorted by nickname as UTF-8 bytes, stable.
  std::vector<TrustedPeer> trusted_peers_sorted() const;
  // Level None removes every entry of the id; another level updates the first
  // entry of the id (an empty nickname keeps the stored one) or appends one.
  // Saves, then gives the sorted list.
  // `public_key` (hex), when given, becomes the entry's key; none keeps the
  // stored one, so a device that once proved itself is never let off.
  std::vector<TrustedPeer> set_peer_trust(const std::string& id, const std::string& nickname, TrustLevel level,
                                          const std::optional<std::string>& public_key = std::nullopt);
  // The first entry's level, None when the id has none.
  TrustLevel trust_level(const std::string& id) const;
  // The first entry's signing key; none when the id has no entry or no key.
  std::optional<crypto::PublicKey> public_key(const std::string& id) const;
  // An import: the list becomes `list`. True when trust.json holds it.
  bool replace_peers(std::vector<TrustedPeer> list);

 private:
  bool save_locked() const;
};

// Never fails: a missing file gives an empty store, an unreadable one is set
// aside first.
std::unique_ptr<TrustStore> load_trust_store(const std::filesystem::path& path);

}  // namespace corvane
