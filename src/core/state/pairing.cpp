/*
 * Holds the changing trust state in memory and mirrors only the pending revocations to disk: they
 * are loaded at construction and rewritten when the set really changes. Received requests, the
 * outgoing pairing and the running deliveries start empty with each process. Requests and the
 * outgoing pairing have separate locks, so work on one never waits for the other.
 */
#include "core/state/pairing.hpp"

#include "common/json/record.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"

namespace corvane {

std::unordered_set<std::string> load_pending_trust_revocations(const std::filesystem::path& path) {
  auto text = util::read_whole_file(path);
  if (!text) {
    // A missing file is the normal case of nothing pending and passes silently; only other read
    // errors set the file aside.
    if (!text.error().missing) util::set_aside_unreadable(path, text.error().message, "没有待发送的撤销");
    return {};
  }
  auto ids = json::read<std::vector<std::string>>(*text);
  if (!ids) {
    util::set_aside_unreadable(path, ids.error().message, "没有待发送的撤销");
    return {};
  }
  return {ids->begin(), ids->end()};
}

// revocations_path_ is declared before revocations_, so the load reads the member after the path
// was moved into it.
Pairing::Pairing(std::filesystem::path revocations_path)
    : revocations_path_(std::move(revocations_path)), revocations_(load_pending_trust_revocations(revocations_path_)) {}

bool Pairing::admit_trust_request(TrustRequestPayload request, std::int64_t now, std::int64_t lifetime_ms) {
  std::lock_guard lock(requests_mutex_);
  // A request stamped in the future (the clock was set back) stays.
  std::erase_if(requests_, [&](const auto& entry) { return now - entry.second.ts >= lifetime_ms; });
  std::size_t same_address = 0;
  std::size_t others = 0;
  for (const auto& [id, kept] : requests_) {
    // Entries the new request would replace take no room. With 64 kept, one of them from this
    // sender, others is 63 and the request can still get in.
    if (kept.from == request.from || id == request.request_id) continue;
    ++others;
    if (kept.from_ip == request.from_ip) ++same_address;
  }
  // Decided before the sender's earlier request is erased, so a refusal leaves that one in place.
  if (others >= kMaxTrustRequests || same_address >= kMaxTrustRequestsPerAddress) return false;
  std::erase_if(requests_, [&](const auto& entry) { return entry.second.from == request.from; });
  // This device's clock replaces the sender's stamp, so the expiry above compares times of one
  // clock.
  request.ts = now;
  // Copied out first, because the request is moved from in the same call that needs its id as the
  // key.
  std::string key = request.request_id;
  requests_.insert_or_assign(std::move(key), std::move(request));
  return true;
}

void Pairing::put_trust_request(TrustRequestPayload request) {
  std::lock_guard lock(requests_mutex_);
  std::string key = request.request_id;
  requests_.insert_or_assign(std::move(key), std::move(request));
}

std::optional<TrustRequestPayload> Pairing::trust_request(const std::string& request_id) const {
  std::lock_guard lock(requests_mutex_);
  auto it = requests_.find(request_id);
  if (it == requests_.end()) return std::nullopt;
  return it->second;
}

void Pairing::remove_trust_request(const std::string& request_id) {
  std::lock_guard lock(requests_mutex_);
  requests_.erase(request_id);
}

bool Pairing::cancel_trust_request(const std::string& request_id, const std::string& from) {
  std::lock_guard lock(requests_mutex_);
  auto it = requests_.find(request_id);
  if (it == requests_.end() || it->second.from != from) return false;
  requests_.erase(it);
  return true;
}

bool Pairing::has_trust_requests() const {
  std::lock_guard lock(requests_mutex_);
  return !requests_.empty();
}

void Pairing::set_outgoing(OutgoingPairing pairing) {
  std::lock_guard lock(outgoing_mutex_);
  outgoing_ = std::move(pairing);
}

std::optional<OutgoingPairing> Pairing::outgoing() const {
  std::lock_guard lock(outgoing_mutex_);
  return outgoing_;
}

std::optional<OutgoingPairing> Pairing::take_outgoing(const std::string& request_id,
                                                      const std::optional<std::string>& peer_id) {
  std::lock_guard lock(outgoing_mutex_);
  if (!outgoing_ || outgoing_->request_id != request_id) return std::nullopt;
  if (peer_id && outgoing_->peer_id != *peer_id) return std::nullopt;
  // The exchange leaves the slot empty; a plain move out of an optional would leave it engaged
  // with a moved-from value.
  return std::exchange(outgoing_, std::nullopt);
}

bool Pairing::has_pending_trust_revocation(const std::string& peer_id) const { return revocations_.contains(peer_id); }

void Pairing::add_pending_trust_revocation(const std::string& peer_id) {
  // Adding an id that is already pending changes nothing and writes no file.
  if (revocations_.insert(peer_id)) save_pending_trust_revocations();
}

void Pairing::remove_pending_trust_revocation(const std::string& peer_id) {
  if (revocations_.erase(peer_id)) save_pending_trust_revocations();
}

std::vector<std::string> Pairing::pending_trust_revocations() const { return revocations_.sorted(); }

void Pairing::save_pending_trust_revocations() const {
  std::lock_guard save_lock(revocations_save_mutex_);
  // The snapshot is taken under the save lock. Taken before it, a thread holding {a} could write
  // after one that had saved {a, b}, and b would be lost from the file.
  const std::vector<std::string> ids = revocations_.sorted();
  (void)util::write_file_atomic(revocations_path_, json::to_pretty_json(ids));
}

// The insert is both test and claim, so two callers cannot both get true. Each true needs a later
// end_revocation_delivery, or the peer stays claimed until the process ends.
bool Pairing::begin_revocation_delivery(const std::string& peer_id) { return deliveries_.insert(peer_id); }

void Pairing::end_revocation_delivery(const std::string& peer_id) { deliveries_.erase(peer_id); }

}  // namespace corvane
