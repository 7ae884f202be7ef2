#pragma once

// Trust between this device and its peers while it changes: pairing requests
// from peers awaiting this user's answer, the one pairing this device asked
// for, and revocations a peer has not been told yet (persisted in
// pending_trust_revocations.json), with the deliveries of them under way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/state/id_set.hpp"
#include "records/access_state.hpp"
#include "records/trust.hpp"

namespace corvane {

// Requests waiting for this user's answer: far more than anyone answers, and
// forged sender ids must not grow the table without bound.
inline constexpr std::size_t kMaxTrustRequests = 64;
// Requests from one address: a host asks for itself, maybe for a few
// instances; one host must not fill the table for everyone else.
inline constexpr std::size_t kMaxTrustRequestsPerAddress = 4;

class Pairing {
 public:
  // Loads the pending revocations of `revocations_path`.
  explicit Pairing(std::filesystem::path revocations_path);

  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // Drops requests `lifetime_ms` or older at `now` (one stamped in the future
  // stays) and any earlier one of the same sender, then keeps `request`
  // stamped `now`; false, keeping nothing, when the table or the share of
  // the request's fromIp is full.
  bool admit_trust_request(TrustRequestPayload request, std::int64_t now, std::int64_t lifetime_ms);
  // Keeps `request` as it is, under its request id.
  void put_trust_request(TrustRequestPayload request);
  std::optional<TrustRequestPayload> trust_request(const std::string& request_id) const;
  void remove_trust_request(const std::string& request_id);
  // Removes the request only when `from` sent it; true when it did.
  bool cancel_trust_request(const std::string& request_id, const std::string& from);
  bool has_trust_requests() const;

  // Replaces any older unanswered pairing.
  void set_outgoing(OutgoingPairing pairing);
  std::optional<OutgoingPairing> outgoing() const;
  // Empties the slot only while it still holds this request (and, when given,
  // this peer), so a newer pairing started meanwhile stays.
  std::optional<OutgoingPairing> take_outgoing(const std::string& request_id,
                                               const std::optional<std::string>& peer_id = std::nullopt);

  // Every change of the set is saved at once.
  bool has_pending_trust_revocation(const std::string& peer_id) const;
  void add_pending_trust_revocation(const std::string& peer_id);
  void remove_pending_trust_revocation(const std::string& peer_id);
  std::vector<std::string> pending_trust_revocations() const;

  // One delivery of a peer's pending revocation at a time: false when one is
  // under way.
  bool begin_revocation_delivery(const std::string& peer_id);
  void end_revocation_delivery(const std::string& peer_id);

 private:
  void save_pending_trust_revocations() const;

  mutable std::mutex requests_mutex_;
  std::unordered_map<std::string, TrustRequestPayload> requests_;
  mutable std::mutex outgoing_mutex_;
  std::optional<OutgoingPairing> outgoing_;
  const std::filesystem::path revocations_path_;
  IdSet revocations_;
  // One writer of the revocations file at a time, so the file never ends
  // older than the set that was saved last; taken before the set's lock.
  mutable std::mutex revocations_save_mutex_;
  IdSet deliveries_;
};

// Reads pending_trust_revocations.json: a JSON array of strings; anything else
// gives an empty set (an unreadable file is set aside first).
std::unordered_set<std::string> load_pending_trust_revocations(const std::filesystem::path& path);

}  // namespace corvane
