#pragma once

// The request bodies that visitor and owner exchange for remote access, and
// the event payloads each side reports to its own front end. The bodies are
// read back by the receiving routes; the event payloads are only written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// POST /api/access/request: the visitor asks the owner for access.
struct AccessRequestPayload {
  std::string request_id;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::uint16_t from_port = 0;  // 0: unknown
  std::int64_t ts = 0;
  bool reselect = false;  // ask the owner to choose the granted folders again

  bool operator==(const AccessRequestPayload&) const = default;
};

// POST /api/access/respond: the owner's answer; token and roots stay empty
// when access is refused.
struct AccessRespondPayload {
  std::string request_id;
  bool approved = false;
  std::string from;
  std::string from_name;
  std::string from_ip;
  std::string token;
  std::vector<std::string> roots;
  std::int64_t ts = 0;

  bool operator==(const AccessRespondPayload&) const = default;
};

// POST /api/access/revoke: the visitor gives up its access.
struct AccessRevokePayload {
  std::string from;
  std::string token;

  bool operator==(const AccessRevokePayload&) const = default;
};

// POST /api/access/ended: the owner has ended a session it granted. Same
// members as the revoke body; only the route and the error name differ.
struct AccessEndedPayload {
  std::string from;
  std::string token;

  bool operator==(const AccessEndedPayload&) const = default;
};

// POST /api/access/download/cancel: either side stops one download. The id is
// the one the visitor passes as the query key `download_id`.
struct AccessDownloadCancelPayload {
  std::string token;
  std::string download_id;

  bool operator==(const AccessDownloadCancelPayload&) const = default;
};

// "access-request": a request has arrived at the owner.
struct AccessRequestEvent {
  std::string request_id;
  std::string from;
  std::string from_name;
  std::string from_ip;
  bool reselect = false;

  bool operator==(const AccessRequestEvent&) const = default;
};

// "access-state": this device's access to a peer changed (visitor side).
struct AccessStateEvent {
  std::string peer_id;
  std::string peer_name;
  std::string status;
  std::vector<std::string> roots;
  std::optional<std::string> message;  // left out entirely when absent

  bool operator==(const AccessStateEvent&) const = default;
};

// "access-shared": a session this device grants changed (owner side).
struct AccessSharedEvent {
  std::string peer_id;
  std::string peer_name;
  std::string status;
  std::vector<std::string> roots;

  bool operator==(const AccessSharedEvent&) const = default;
};

// "remote-download": progress of a download this device makes from a peer.
struct RemoteDownloadProgress {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string file_name;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::string status;
  std::optional<std::string> target;  // left out when absent
  std::optional<std::string> error;   // left out when absent

  bool operator==(const RemoteDownloadProgress&) const = default;
};

// "shared-download": progress of a download a visitor makes from this device.
struct SharedDownloadProgress {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string file_name;
  std::uint64_t total = 0;
  std::uint64_t received = 0;  // bytes sent so far
  std::string status;

  bool operator==(const SharedDownloadProgress&) const = default;
};

// "shared-activity": one entry of the owner's log of what visitors do.
struct SharedActivity {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string kind;
  std::string detail;
  std::int64_t ts = 0;

  bool operator==(const SharedActivity&) const = default;
};

// Compact forms: the request bodies and the event payloads.
std::string access_request_payload_to_json(const AccessRequestPayload& p);
std::string access_respond_payload_to_json(const AccessRespondPayload& p);
std::string access_revoke_payload_to_json(const AccessRevokePayload& p);
std::string access_ended_payload_to_json(const AccessEndedPayload& p);
std::string access_download_cancel_payload_to_json(const AccessDownloadCancelPayload& p);
std::string access_request_event_to_json(const AccessRequestEvent& e);
std::string access_state_event_to_json(const AccessStateEvent& e);
std::string access_shared_event_to_json(const AccessSharedEvent& e);
std::string remote_download_progress_to_json(const RemoteDownloadProgress& e);
std::string shared_download_progress_to_json(const SharedDownloadProgress& e);
std::string shared_activity_to_json(const SharedActivity& e);

// Readers of the request bodies, run on the body bytes.
json::Result<AccessRequestPayload> read_access_request_payload(std::string_view body);
json::Result<AccessRespondPayload> read_access_respond_payload(std::string_view body);
json::Result<AccessRevokePayload> read_access_revoke_payload(std::string_view body);
json::Result<AccessEndedPayload> read_access_ended_payload(std::string_view body);
json::Result<AccessDownloadCancelPayload> read_access_download_cancel_payload(std::string_view body);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::AccessRequestPayload> {
  using M = corvane::AccessRequestPayload;
  static constexpr std::string_view name = "AccessRequestPayload";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id), required("from", &M::from),           defaulted("fromName", &M::from_name),
      defaulted("fromIp", &M::from_ip),      defaulted("fromPort", &M::from_port), defaulted("ts", &M::ts),
      defaulted("reselect", &M::reselect),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessRespondPayload> {
  using M = corvane::AccessRespondPayload;
  static constexpr std::string_view name = "AccessRespondPayload";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id),
      required("approved", &M::approved),
      required("from", &M::from),
      defaulted("fromName", &M::from_name),
      defaulted("fromIp", &M::from_ip),
      defaulted("token", &M::token),
      defaulted("roots", &M::roots),
      defaulted("ts", &M::ts),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessRevokePayload> {
  using M = corvane::AccessRevokePayload;
  static constexpr std::string_view name = "AccessRevokePayload";
  static constexpr auto fields = std::tuple{
      required("from", &M::from),
      defaulted("token", &M::token),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessEndedPayload> {
  using M = corvane::AccessEndedPayload;
  static constexpr std::string_view name = "AccessEndedPayload";
  static constexpr auto fields = std::tuple{
      required("from", &M::from),
      defaulted("token", &M::token),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessDownloadCancelPayload> {
  using M = corvane::AccessDownloadCancelPayload;
  static constexpr std::string_view name = "AccessDownloadCancelPayload";
  static constexpr auto fields = std::tuple{
      required("token", &M::token),
      required("downloadId", &M::download_id),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessRequestEvent> {
  using M = corvane::AccessRequestEvent;
  static constexpr std::string_view name = "AccessRequestEvent";
  static constexpr auto fields = std::tuple{
      required("requestId", &M::request_id), required("from", &M::from),         required("fromName", &M::from_name),
      required("fromIp", &M::from_ip),       required("reselect", &M::reselect),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessStateEvent> {
  using M = corvane::AccessStateEvent;
  static constexpr std::string_view name = "AccessStateEvent";
  static constexpr auto fields = std::tuple{
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("status", &M::status),
      required("roots", &M::roots),
      optional("message", &M::message).trailing().omitted_when_absent(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AccessSharedEvent> {
  using M = corvane::AccessSharedEvent;
  static constexpr std::string_view name = "AccessSharedEvent";
  static constexpr auto fields = std::tuple{
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("status", &M::status),
      required("roots", &M::roots),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::RemoteDownloadProgress> {
  using M = corvane::RemoteDownloadProgress;
  static constexpr std::string_view name = "RemoteDownloadProgress";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("fileName", &M::file_name),
      required("total", &M::total),
      required("received", &M::received),
      required("status", &M::status),
      optional("target", &M::target).trailing().omitted_when_absent(),
      optional("error", &M::error).trailing().omitted_when_absent(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::SharedDownloadProgress> {
  using M = corvane::SharedDownloadProgress;
  static constexpr std::string_view name = "SharedDownloadProgress";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("peerId", &M::peer_id),
      required("peerName", &M::peer_name),
      required("fileName", &M::file_name),
      required("total", &M::total),
      required("received", &M::received),
      required("status", &M::status),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::SharedActivity> {
  using M = corvane::SharedActivity;
  static constexpr std::string_view name = "SharedActivity";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),     required("peerId", &M::peer_id), required("peerName", &M::peer_name),
      required("kind", &M::kind), required("detail", &M::detail),  required("ts", &M::ts),
  };
};
