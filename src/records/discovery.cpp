/*
 * Converts announcements, their signatures, peer entries and this device's own description to
 * JSON, and reads the first two from a datagram's payload. A signed announcement is its unsigned
 * text with the signature's keys joined on, and the two parts are read back by separate calls on
 * the same payload.
 */
#include "records/discovery.hpp"

#include "records/extra_keys.hpp"

namespace corvane {

void write_announce(const Announce& a, std::string& out) { json::write(out, a); }

std::string announce_to_json(const Announce& a) { return json::to_json(a, 160); }

json::Result<Announce> read_announce(std::string_view payload) { return json::read<Announce>(payload); }

// The announcement's closing brace gives way to a comma and the signature's members. With both
// keys absent the signature is written as "{}", two characters long, and the announcement's text
// stays unchanged.
std::string announce_to_json(const Announce& a, const AnnounceSignature& signature) {
  return with_extra_keys(announce_to_json(a), signature);
}

json::Result<AnnounceSignature> read_announce_signature(std::string_view payload) {
  return json::read<AnnounceSignature>(payload);
}

void write_peer_info(const PeerInfo& p, std::string& out) { json::write(out, p); }

std::string peer_info_to_json(const PeerInfo& p) { return json::to_json(p, 128); }

nlohmann::json peer_info_to_value(const PeerInfo& p) { return json::to_value(p); }

void write_peer_info_list(const std::vector<PeerInfo>& list, std::string& out) { json::write(out, list); }

std::string peer_info_list_to_json(const std::vector<PeerInfo>& list) {
  return json::to_json(list, 2 + list.size() * 128);
}

nlohmann::json peer_info_list_to_value(const std::vector<PeerInfo>& list) { return json::to_value(list); }

void write_self_info(const SelfInfo& s, std::string& out) { json::write(out, s); }

std::string self_info_to_json(const SelfInfo& s) { return json::to_json(s, 160); }

}  // namespace corvane
