/*
 * Converts trust records between structs and JSON while keeping the signing key apart from the
 * ordinary fields. The field tables of TrustedPeer and of the request and respond payloads leave
 * the key out, so it travels through StoredTrustedPeer for trust.json and through PairingKey for
 * the pairing bodies. The other records are converted directly.
 */
#include "records/trust.hpp"

#include "records/extra_keys.hpp"

namespace corvane {

void write_trusted_peer_list(const std::vector<TrustedPeer>& list, std::string& out) { json::write(out, list); }

std::string trusted_peer_list_to_json(const std::vector<TrustedPeer>& list) {
  return json::to_json(list, 2 + list.size() * 96);
}

std::string trusted_peer_list_to_pretty_json(const std::vector<TrustedPeer>& list) {
  std::vector<StoredTrustedPeer> stored;
  stored.reserve(list.size());
  // The values are matched to StoredTrustedPeer by position; swapping id and nickname would still
  // compile, as both are strings.
  for (const auto& p : list) stored.push_back({p.id, p.nickname, p.level, p.since, p.public_key});
  return json::to_pretty_json(stored);
}

json::Result<std::vector<TrustedPeer>> read_trusted_peer_list(std::string_view text) {
  // Reading straight into TrustedPeer would never fill public_key, because its field table does
  // not list it.
  auto stored = json::read<std::vector<StoredTrustedPeer>>(text);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<TrustedPeer> out;
  out.reserve(stored->size());
  for (auto& p : *stored)
    out.push_back({std::move(p.id), std::move(p.nickname), p.level, p.since, std::move(p.public_key)});
  return out;
}

namespace {

// The body's fields, then its extra key.
template <class T>
json::Result<T> read_with_key(std::string_view body) {
  auto payload = json::read<T>(body);
  if (!payload) return payload;
  // The body is read a second time for the key alone. A failure here is dropped and leaves
  // public_key empty, so a bad key does not reject a request whose own fields are good.
  if (auto key = json::read<PairingKey>(body)) payload->public_key = std::move(key->public_key);
  return payload;
}

}  // namespace

std::string trust_request_payload_to_json(const TrustRequestPayload& p) {
  // The first step does not write public_key, so it has to be added here; PairingKey omits it when
  // there is none.
  return with_extra_keys(json::to_json(p, 192), PairingKey{p.public_key});
}

json::Result<TrustRequestPayload> read_trust_request_payload(std::string_view body) {
  return read_with_key<TrustRequestPayload>(body);
}

std::string trust_respond_payload_to_json(const TrustRespondPayload& p) {
  return with_extra_keys(json::to_json(p, 192), PairingKey{p.public_key});
}

json::Result<TrustRespondPayload> read_trust_respond_payload(std::string_view body) {
  return read_with_key<TrustRespondPayload>(body);
}

std::optional<std::string> read_pairing_key(std::string_view body) {
  auto key = json::read<PairingKey>(body);
  // An absent key, one of the wrong type and a body that does not parse all give nullopt, so the
  // caller cannot tell them apart.
  return key ? std::move(key->public_key) : std::nullopt;
}

std::string trust_cancel_payload_to_json(const TrustCancelPayload& p) { return json::to_json(p, 96); }

json::Result<TrustCancelPayload> read_trust_cancel_payload(std::string_view body) {
  return json::read<TrustCancelPayload>(body);
}

std::string trust_revoke_payload_to_json(const TrustRevokePayload& p) { return json::to_json(p, 96); }

json::Result<TrustRevokePayload> read_trust_revoke_payload(std::string_view body) {
  return json::read<TrustRevokePayload>(body);
}

// The records from here on are only written. This event has no key member, so the asking device's
// signing key does not travel with it.
std::string trust_request_event_to_json(const TrustRequestEvent& e) { return json::to_json(e, 160); }

std::string trust_result_event_to_json(const TrustResultEvent& e) { return json::to_json(e, 128); }

std::string peer_ref_to_json(const PeerRef& p) { return json::to_json(p, 96); }

std::string pairing_request_info_to_json(const PairingRequestInfo& p) { return json::to_json(p, 160); }

}  // namespace corvane
