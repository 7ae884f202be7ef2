#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// How far a device is trusted, stored as its number. The reader does not
// check the value, so a level another build stored is kept as it is.
enum class TrustLevel : std::uint8_t {
  None = 0,     // not trusted; never stored, setting it removes the entry
  Trusted = 1,  // set by the user
  Paired = 2,   // a completed pairing
};

// One trusted device of trust.json.
struct TrustedPeer {
  std::string id;
  std::string nickname;
  TrustLevel level = TrustLevel::None;
  std::int64_t since = 0;
  // The device's signing key (hex) as the pairing gave it; none for a
  // device paired before it had one. Kept in trust.json only: command
  // results keep the four fields above.
  std::optional<std::string> public_key;

  bool operator==(const TrustedPeer&) const = default;
};

// An entry as trust.json keeps it: the fields of TrustedPeer, then the key,
// which files of older builds lack.
struct StoredTrustedPeer {
  std::string id;
  std::string nickname;
  TrustLevel level = TrustLevel::None;
  std::int64_t since = 0;
  std::optional<std::string> public_key;
};

// Body of POST /api/trust/request. `code` is four digits kept as text so that
// leading zeros survive.
struct TrustRequestPayload {
  std::string request_id;
  std::string code;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::uint16_t from_port = 0;
  std::int64_t ts = 0;
  // The asking device's signing key (hex): an extra key of the body that
  // older builds neither send nor read, outside the positional form.
  std::optional<std::string> public_key;

  bool operator==(const TrustRequestPayload&) const = default;
};

// Body of POST /api/trust/respond.
struct TrustRespondPayload {
  std::string request_id;
  bool approved = false;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::int64_t ts = 0;
  // The answering device's signing key (hex), as in TrustRequestPayload.
  std::optional<std::string> public_key;

  bool operator==(const TrustRespondPayload&) const = default;
};

// Body of POST /api/trust/cancel.
struct TrustCancelPayload {
  std::string request_id;
  std::string from;

  bool operator==(const TrustCancelPayload&) const = default;
};

// Body of POST /api/trust/revoke.
struct TrustRevokePayload {
  std::string from;
  std::string from_name;
  std::int64_t ts = 0;

  bool operator==(const TrustRevokePayload&) const = default;
};

// Payload of "trust-request".
struct TrustRequestEvent {
  std::string request_id;
  std::string code;
  std::string from;
  std::string from_name;
  std::string from_ip;

  bool operator==(const TrustRequestEvent&) const = default;
};

// Payload of "trust-result".
struct TrustResultEvent {
  std::string request_id;
  std::string peer_id;
  std::string peer_name;
  bool approved = false;

  bool operator==(const TrustResultEvent&) const = default;
};

// Payload of "trust-revoked".
struct PeerRef {
  std::string peer_id;
  std::string peer_name;

  bool operator==(const PeerRef&) const = default;
};

// Result of start_trust_pairing.
struct PairingRequestInfo {
  std::string request_id;
  std::string code;
  std::string peer_id;
  std::string peer_name;
  std::uint16_t peer_port = 0;

  bool operator==(const PairingRequestInfo&) const = default;
};

// The extra key of the pairing bodies.
struct PairingKey {
  std::optional<std::string> public_key;
};

// Lists of trusted peers: compact for command results (without keys), pretty
// for trust.json (with them).
void write_trusted_peer_list(const std::vector<TrustedPeer>& list, std::string& out);
std::string trusted_peer_list_to_json(const std::vector<TrustedPeer>& list);
std::string trusted_peer_list_to_pretty_json(const std::vector<TrustedPeer>& list);
// One failing entry fails the whole list.
json::Result<std::vector<TrustedPeer>> read_trusted_peer_list(std::string_view text);

// The request and respond bodies carry `publicKey` after their own fields
// when they have one, and read it from there.
std::string trust_request_payload_to_json(const TrustRequestPayload& p);
json::Result<TrustRequestPayload> read_trust_request_payload(std::string_view body);
std::string trust_respond_payload_to_json(const TrustRespondPayload& p);
json::Result<TrustRespondPayload> read_trust_respond_payload(std::string_view body);
// The `publicKey` of a pairing body; none when absent or not a string.
std::optional<std::string> read_pairing_key(std::string_view body);
std::string trust_cancel_payload_to_json(const TrustCancelPayload& p);
json::Result<TrustCancelPayload> read_trust_cancel_payload(std::string_view body);
std::string trust_revoke_payload_to_json(const TrustRevokePayload& p);
json::Result<TrustRevokePayload> read_trust_revoke_payload(std::string_view body);

std::string trust_request_event_to_json(const TrustRequestEvent& e);
std::string trust_result_event_to_json(const TrustResultEvent& e);
std::string peer_ref_to_json(const PeerRef& p);
std::string pairing_request_info_to_json(const PairingRequestInfo& p);

}  // namespace corvane

template <>
struct corvane::json::Codec<corvane::TrustLevel> {
  using Number = std::underlying_type_t<corvane::TrustLevel>;
  static constexpr std::string_view expected = Codec<Number>::expected;
  static void write(std::string& out, corvane::TrustLevel v) { Codec<Number>::write(out, static_cast<Number>(v)); }
  static void pretty(PrettyWriter& w, corvane::TrustLevel v) { Codec<Number>::pretty(w, static_cast<Number>(v)); }
  static bool read(Node n, corvane::TrustLevel& out, ReadCtx& ctx) {
    Number number = 0;
    if (!Codec<Number>::read(n, number, ctx)) return false;
    out = static_cast<corvane::TrustLevel>(number);
    return true;
  }
  static nlohmann::json value(corvane::TrustLevel v) { return Codec<Number>::value(static_cast<Number>(v)); }
};

template <>
struct corvane::json::RecordTraits<corvane::TrustedPeer> {
  using M = corvane::TrustedPeer;
  static constexpr std::string_view name = "TrustedPeer";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      defaulted("nickname", &M::nickname),
      required("level", &M::level),
      defaulted("since", &M::since),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::StoredTrustedPeer> {
  using M = corvane::StoredTrustedPeer;
  // Named as the entry it stores, so errors read as before.
  static constexpr std::string_view name = "TrustedPeer";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      defaulted("nickname", &M::nickname),
      required("level", &M::level),
      defaulted("since", &M::since),
      optional("publicKey", &M::public_key).trailing().omitted_when_absent(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PairingKey> {
  using M = corvane::PairingKey;
  static constexpr std::string_view name = "PairingKey";
  static constexpr auto fields = std::tuple{
      optional("publicKey", &M::public_key).trailing().omitted_when_absent(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustRequestPayload> {
  using M = corvane::TrustRequestPayload;
  static constexpr std::string_view name = "TrustRequestPayload";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id),
      required("code", &M::code),
      required("from", &M::from),
      defaulted("fromName", &M::from_name),
      defaulted("fromIp", &M::from_ip),
      defaulted("fromPort", &M::from_port),
      defaulted("ts", &M::ts),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustRespondPayload> {
  using M = corvane::TrustRespondPayload;
  static constexpr std::string_view name = "TrustRespondPayload";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id), required("approved", &M::approved), required("from", &M::from),
      defaulted("fromName", &M::from_name),  defaulted("fromIp", &M::from_ip),   defaulted("ts", &M::ts),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustCancelPayload> {
  using M = corvane::TrustCancelPayload;
  static constexpr std::string_view name = "TrustCancelPayload";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id),
      required("from", &M::from),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustRevokePayload> {
  using M = corvane::TrustRevokePayload;
  static constexpr std::string_view name = "TrustRevokePayload";
  static constexpr auto fields = std::tuple{
      required("from", &M::from),
      defaulted("fromName", &M::from_name),
      defaulted("ts", &M::ts),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustRequestEvent> {
  using M = corvane::TrustRequestEvent;
  static constexpr std::string_view name = "TrustRequestEvent";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id), required("code", &M::code),      required("from", &M::from),
      required("fromName", &M::from_name),   required("fromIp", &M::from_ip),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::TrustResultEvent> {
  using M = corvane::TrustResultEvent;
  static constexpr std::string_view name = "TrustResultEvent";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id),
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("approved", &M::approved),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PeerRef> {
  using M = corvane::PeerRef;
  static constexpr std::string_view name = "PeerRef";
  static constexpr auto fields = std::tuple{
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PairingRequestInfo> {
  using M = corvane::PairingRequestInfo;
  static constexpr std::string_view name = "PairingRequestInfo";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id), required("code", &M::code),          required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),   required("peerPort", &M::peer_port),
  };
};
