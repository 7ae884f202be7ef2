#pragma once

// The values of the pairing and remote-access tables of the application
// state. They live in memory only and never travel as JSON; the live download
// controls (progress counters, pause and cancel flags, wake-ups) belong to the
// state and hold one of the fixed descriptions below.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// The one pairing request this device sent and still waits on.
struct OutgoingPairing {
  std::string request_id;
  std::string peer_id;
  std::string peer_name;
  std::string peer_ip;
  std::uint16_t peer_port = 0;

  bool operator==(const OutgoingPairing&) const = default;
};

// An access request from a peer waiting for this user's answer, keyed by
// request id.
struct PendingAccessRequest {
  std::string peer_id;
  std::string peer_name;
  std::string ip;                // as resolved on arrival; may be empty
  std::int64_t received_at = 0;  // Unix ms on this device, not the sender's ts
  std::uint16_t port = 0;        // 0 when no port is known
  bool reselect = false;         // the requester holds a session and chooses again

  bool operator==(const PendingAccessRequest&) const = default;
};

// An access request this device sent, keyed by request id.
struct OutgoingAccessRequest {
  std::string peer_id;
  std::string peer_name;
  std::string ip;
  std::uint16_t port = 0;

  bool operator==(const OutgoingAccessRequest&) const = default;
};

// A session this device grants, keyed by the visitor's device id. The token is
// the session's only credential and is valid as long as the session exists.
struct GrantedSession {
  std::string token;
  std::string peer_name;
  std::string ip;
  // Canonical absolute folders, sorted, no duplicates, none inside another.
  std::vector<std::filesystem::path> roots;
  std::uint16_t port = 0;

  bool operator==(const GrantedSession&) const = default;
};

// A session this device holds on an owner, keyed by the owner's device id. The
// granted roots are not kept: the owner checks every path itself.
struct RemoteSession {
  std::string peer_name;
  std::string ip;
  std::string token;
  std::uint16_t port = 0;

  bool operator==(const RemoteSession&) const = default;
};
// The visitor's side calls the same record a grant.
using RemoteGrant = RemoteSession;

// What never changes about a download this device makes from an owner's
// shared roots.
struct RemoteDownloadInfo {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string file_name;
  std::filesystem::path target;

  bool operator==(const RemoteDownloadInfo&) const = default;
};

// What never changes about a tracked download a visitor makes from this
// device.
struct SharedDownloadInfo {
  std::string id;
  std::string peer_id;
  std::string peer_name;
  std::string file_name;
  std::uint64_t total = 0;  // the file's size when the download started

  bool operator==(const SharedDownloadInfo&) const = default;
};

}  // namespace corvane
