#include "records/trust.hpp"

namespace corvane {

void write_trusted_peer_list(const std::vector<TrustedPeer>& list, std::string& out) { json::write(out, list); }

std::string trusted_peer_list_to_json(const std::vector<TrustedPeer>& list) {
  return json::to_json(list, 2 + list.size() * 96);
}

std::string trusted_peer_list_to_pretty_json(const std::vector<TrustedPeer>& list) {
  return json::to_pretty_json(list);
}

json::Result<std::vector<TrustedPeer>> read_trusted_peer_list(std::string_view text) {
  return json::read<std::vector<TrustedPeer>>(text);
}

std::string trust_request_payload_to_json(const TrustRequestPayload& p) { return json::to_json(p, 192); }

json::Result<TrustRequestPayload> read_trust_request_payload(std::string_view body) {
  return json::read<TrustRequestPayload>(body);
}

std::string trust_respond_payload_to_json(const TrustRespondPayload& p) { return json::to_json(p, 192); }

json::Result<TrustRespondPayload> read_trust_respond_payload(std::string_view body) {
  return json::read<TrustRespondPayload>(body);
}

std::string trust_cancel_payload_to_json(const TrustCancelPayload& p) { return json::to_json(p, 96); }

json::Result<TrustCancelPayload> read_trust_cancel_payload(std::string_view body) {
  return json::read<TrustCancelPayload>(body);
}

std::string trust_revoke_payload_to_json(const TrustRevokePayload& p) { return json::to_json(p, 96); }

json::Result<TrustRevokePayload> read_trust_revoke_payload(std::string_view body) {
  return json::read<TrustRevokePayload>(body);
}

std::string trust_request_event_to_json(const TrustRequestEvent& e) { return json::to_json(e, 160); }

std::string trust_result_event_to_json(const TrustResultEvent& e) { return json::to_json(e, 128); }

std::string peer_ref_to_json(const PeerRef& p) { return json::to_json(p, 96); }

std::string pairing_request_info_to_json(const PairingRequestInfo& p) { return json::to_json(p, 160); }

}  // namespace corvane
