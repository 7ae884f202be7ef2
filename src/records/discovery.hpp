#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// Tag, format version and platform text of this build's announcements. The
// platform is also what an announcement without one is taken to come from.
inline constexpr std::string_view kAnnounceApp = "corvane";
inline constexpr std::uint32_t kAnnounceVersion = 1;
inline constexpr std::string_view kAnnouncePlatform = "linux";

// The UDP datagram by which an instance tells the network where its peer HTTP
// service listens.
struct Announce {
  std::string app;
  std::uint32_t v = 0;
  std::string id;
  std::string nickname;
  std::string ip;
  std::uint16_t port = 0;
  std::int64_t ts = 0;
  std::string platform;

  bool operator==(const Announce&) const = default;
};

// The extra keys by which a device with a signing key signs its
// announcement: older builds send neither and skip both.
struct AnnounceSignature {
  std::optional<std::string> public_key;  // hex
  std::optional<std::string> sig;         // hex

  bool operator==(const AnnounceSignature&) const = default;
};

// One entry of the peer table, made from an accepted announcement.
struct PeerInfo {
  std::string id;
  std::string nickname;
  std::string ip;
  std::uint16_t port = 0;
  std::int64_t last_seen = 0;
  std::string platform;

  bool operator==(const PeerInfo&) const = default;
};

// This device as the front end and GET /api/info see it.
struct SelfInfo {
  std::string id;
  std::string nickname;
  std::string ip;
  std::uint16_t http_port = 0;
  std::string api_base;
  std::string download_dir;

  bool operator==(const SelfInfo&) const = default;
};

void write_announce(const Announce& a, std::string& out);
std::string announce_to_json(const Announce& a);
// Reads the payload of a received datagram; a failure means the datagram is
// not an announcement.
json::Result<Announce> read_announce(std::string_view payload);
// The announcement's form with the signature's keys after its own.
std::string announce_to_json(const Announce& a, const AnnounceSignature& signature);
// The signature keys of an announcement's payload (both absent when unsigned).
json::Result<AnnounceSignature> read_announce_signature(std::string_view payload);

void write_peer_info(const PeerInfo& p, std::string& out);
std::string peer_info_to_json(const PeerInfo& p);
// Sorted value, as GET /api/devices answers with.
nlohmann::json peer_info_to_value(const PeerInfo& p);
// Compact array: the payload of "peers-updated" and the result of get_peers.
void write_peer_info_list(const std::vector<PeerInfo>& list, std::string& out);
std::string peer_info_list_to_json(const std::vector<PeerInfo>& list);
nlohmann::json peer_info_list_to_value(const std::vector<PeerInfo>& list);

void write_self_info(const SelfInfo& s, std::string& out);
std::string self_info_to_json(const SelfInfo& s);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::Announce> {
  using M = corvane::Announce;
  static constexpr std::string_view name = "Announce";
  static constexpr auto fields = std::tuple{
      required("app", &M::app),
      required("v", &M::v),
      required("id", &M::id),
      required("nickname", &M::nickname),
      required("ip", &M::ip),
      required("port", &M::port),
      required("ts", &M::ts),
      defaulted(
          "platform", &M::platform, +[] { return std::string(corvane::kAnnouncePlatform); }),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::AnnounceSignature> {
  using M = corvane::AnnounceSignature;
  static constexpr std::string_view name = "AnnounceSignature";
  static constexpr auto fields = std::tuple{
      optional("publicKey", &M::public_key).trailing().omitted_when_absent(),
      optional("sig", &M::sig).trailing().omitted_when_absent(),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PeerInfo> {
  using M = corvane::PeerInfo;
  static constexpr std::string_view name = "PeerInfo";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),     required("nickname", &M::nickname),  required("ip", &M::ip),
      required("port", &M::port), required("lastSeen", &M::last_seen), required("platform", &M::platform),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::SelfInfo> {
  using M = corvane::SelfInfo;
  static constexpr std::string_view name = "SelfInfo";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("nickname", &M::nickname),
      required("ip", &M::ip),
      required("httpPort", &M::http_port),
      required("apiBase", &M::api_base),
      required("downloadDir", &M::download_dir),
  };
};
