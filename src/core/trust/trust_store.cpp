/*
 * Loads, queries and changes the list of trusted devices kept in one JSON file. Readers and
 * writers share the store's mutex, and each change is made in memory and written out before the
 * lock is released. Lookups walk the list from the front and stop at the first entry with the id.
 * Sorting happens only on copies, so the stored list and the file keep their creation order.
 */
#include "core/trust/trust_store.hpp"

#include <algorithm>

#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/time.hpp"

namespace corvane {

namespace {
// Stable, so peers with equal nicknames keep their creation order and do not swap places between
// calls.
void sort_by_nickname(std::vector<TrustedPeer>& peers) {
  // std::string compares as unsigned bytes, which is the order wanted.
  std::stable_sort(peers.begin(), peers.end(),
                   [](const TrustedPeer& a, const TrustedPeer& b) { return a.nickname < b.nickname; });
}
}  // namespace

std::unique_ptr<TrustStore> load_trust_store(const std::filesystem::path& path) {
  auto store = std::make_unique<TrustStore>();
  store->path = path;
  auto text = util::read_whole_file(path);
  if (!text) {
    // A missing file is the normal first start and is passed over silently. Any other read error
    // sets the file aside before a later save can write to the same path.
    if (!text.error().missing) util::set_aside_unreadable(path, text.error().message, "信任列表为空");
    return store;
  }
  auto peers = read_trusted_peer_list(*text);
  if (!peers) {
    util::set_aside_unreadable(path, peers.error().message, "信任列表为空");
    return store;
  }
  store->peers = std::move(*peers);
  return store;
}

std::vector<TrustedPeer> TrustStore::trusted_peers_sorted() const {
  std::vector<TrustedPeer> copy;
  {
    // The lock covers just the copy; sorting works on private data and need not hold up other
    // threads.
    std::lock_guard lock(mutex);
    copy = peers;
  }
  sort_by_nickname(copy);
  return copy;
}

TrustLevel TrustStore::trust_level(const std::string& id) const {
  std::lock_guard lock(mutex);
  for (const auto& p : peers) {
    if (p.id == id) return p.level;
  }
  return TrustLevel::None;
}

std::optional<crypto::PublicKey> TrustStore::public_key(const std::string& id) const {
  std::lock_guard lock(mutex);
  for (const auto& p : peers) {
    // The first entry decides even when it has no key; later entries with the same id are not
    // searched.
    if (p.id == id) return p.public_key ? crypto::public_key_from_hex(*p.public_key) : std::nullopt;
  }
  return std::nullopt;
}

std::vector<TrustedPeer> TrustStore::set_peer_trust(const std::string& id, const std::string& nickname,
                                                    TrustLevel level, const std::optional<std::string>& key_text) {
  // A key that does not parse is kept as no key, in its one stored form.
  const auto parsed = key_text ? crypto::public_key_from_hex(*key_text) : std::nullopt;
  const std::optional<std::string> public_key = parsed ? std::optional(crypto::to_hex(*parsed)) : std::nullopt;
  std::lock_guard lock(mutex);
  if (level == TrustLevel::None) {
    // Removes duplicates as well, since a leftover entry would become the first match and keep the
    // device trusted.
    std::erase_if(peers, [&](const TrustedPeer& p) { return p.id == id; });
  } else {
    auto it = std::find_if(peers.begin(), peers.end(), [&](const TrustedPeer& p) { return p.id == id; });
    if (it != peers.end()) {
      it->level = level;
      if (!nickname.empty()) it->nickname = nickname;
      if (public_key) it->public_key = public_key;
    } else {
      // The creation time is set here only; an update of an existing entry leaves it alone.
      peers.push_back(TrustedPeer{
          .id = id, .nickname = nickname, .level = level, .since = util::now_millis(), .public_key = public_key});
    }
  }
  // Saved under the lock, so two changes never interleave their files.
  save_locked();
  // Copied after the save and still under the lock, so the caller sees exactly the list this
  // change produced.
  std::vector<TrustedPeer> copy = peers;
  sort_by_nickname(copy);
  return copy;
}

bool TrustStore::replace_peers(std::vector<TrustedPeer> list) {
  std::lock_guard lock(mutex);
  peers = std::move(list);
  return save_locked();
}

// The caller must already hold the mutex. Locking it here again would be undefined, as std::mutex
// is not recursive.
bool TrustStore::save_locked() const {
  // A failed save leaves the change in memory; the next change saves again.
  return util::write_file_atomic(path, trusted_peer_list_to_pretty_json(peers)).has_value();
}

}  // namespace corvane
