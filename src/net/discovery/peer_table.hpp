#pragma once

// What a received discovery datagram does to the peer table, and which peers
// have fallen silent. No sockets here: the receive loop hands in the bytes,
// the sender's address and the time, so every rule can be driven alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/crypto/signing_key.hpp"
#include "common/util/local_address.hpp"
#include "core/state/peers.hpp"
#include "records/discovery.hpp"

namespace corvane::discovery {

// An announcement is a few hundred bytes; this leaves room for any nickname
// while keeping one small buffer. A longer datagram is refused, never cut.
inline constexpr std::size_t kMaxAnnounceBytes = 4096;
// A peer announces every 2 s; one not heard for this long is gone.
inline constexpr std::chrono::milliseconds kPeerSilenceLimit{12000};
// Each announcement arrives once per broadcast address, and anyone can send
// many: a peer's pending work is started at most this often.
inline constexpr std::chrono::milliseconds kPeerWorkInterval{1000};
// An entry moves to a new source only once its old one has been silent this
// long (three announcements missed): a device that changed its address moves
// soon, while one that is still heard cannot be taken over by anyone naming
// its id.
inline constexpr std::chrono::milliseconds kPeerMoveSilence{6000};
// Entries discovery makes: far beyond any real network; keeps forged ids
// from growing the table without bound.
inline constexpr std::size_t kMaxPeers = 1024;
// Entries that announcements from one source address may make: a host runs
// an instance or a few, and forged ids from one host must never crowd out
// the devices of the others.
inline constexpr std::size_t kMaxPeersPerSource = 8;

// lastSeen stamps are wall-clock Unix milliseconds (the front end shows
// them); silence is measured on the steady clock, so a clock set back or
// forward neither keeps a dead peer nor drops a live one.
struct DiscoveryTime {
  std::int64_t wall_ms = 0;
  std::chrono::steady_clock::time_point steady{};
};

enum class DatagramKind {
  NotAnnouncement,  // unreadable, or an announcement without an id
  Oversized,
  ForeignApp,
  OwnId,
  TableFull,   // a new id while discovery has made kMaxPeers entries
  SourceFull,  // a new id from a source that made kMaxPeersPerSource entries
  Moved,       // a known id from another source while its own is still heard
  Unproven,    // a device whose key is known, without its valid signature
  Replayed,    // signed, but from a new source and no newer than one already taken
  NewPeer,
  Changed,    // nickname, address, port or platform differ
  Unchanged,  // only lastSeen moved
};

struct DatagramResult {
  DatagramKind kind = DatagramKind::NotAnnouncement;
  // The peer's entry after the update (NewPeer, Changed, Unchanged).
  std::optional<PeerInfo> peer;
  // The peer's pending work (revocation, queued messages) is due now.
  bool peer_work_due = false;

  // "peers-updated" is due.
  bool changed() const { return kind == DatagramKind::NewPeer || kind == DatagramKind::Changed; }
};

// The peer table of the application state, with the steady-clock stamps
// discovery keeps beside it. The stamps are only touched under the table's
// own lock, so entries made or removed elsewhere (HTTP contact, trust) stay
// consistent with them.
class PeerTable {
 public:
  // The public key a device paired with; none for a device that never
  // signed. Called outside the table's lock.
  using KeyLookup = std::function<std::optional<crypto::PublicKey>(const std::string& id)>;

  // Without `known_key` no device is held to a signature.
  PeerTable(Peers& peers, std::string self_id, KeyLookup known_key = {});

  PeerTable(const PeerTable&) = delete;
  PeerTable& operator=(const PeerTable&) = delete;

  DatagramResult handle_datagram(std::string_view bytes, util::Ipv4Address source, DiscoveryTime now);

  // Removes every peer silent for kPeerSilenceLimit or longer; their ids, in
  // the table's order. An entry discovery did not make is timed from its
  // lastSeen the first time it is looked at, never from the future.
  std::vector<std::string> expire(DiscoveryTime now);

 private:
  // Both run under the table's lock.
  // `signed_device`: the announcement carried the valid signature of a
  // device whose key is known.
  DatagramResult update_entry(PeerMap& table, Announce& announce, std::string address, util::Ipv4Address source,
                              DiscoveryTime now, bool signed_device);
  std::vector<std::string> expire_entries(PeerMap& table, DiscoveryTime now);

  struct Stamp {
    // Where the entry's last announcement came from; none for an entry
    // discovery has not heard yet.
    std::optional<util::Ipv4Address> source;
    std::chrono::steady_clock::time_point heard;
    // lastSeen as discovery last wrote or read it: a different value means
    // someone else touched the entry since.
    std::int64_t last_seen = 0;
    std::optional<std::chrono::steady_clock::time_point> work_started;
  };

  struct Heard {
    std::size_t all = 0;
    std::size_t from_source = 0;
  };
  // Entries in the table that discovery has heard, and those of them last
  // heard from `source`. Entries only others made (an HTTP contact) do not
  // count, so they never keep a device from being discovered. Runs under
  // the table's lock.
  Heard heard_entries(const PeerMap& table, util::Ipv4Address source) const;

  Peers& peers_;
  const std::string self_id_;
  const KeyLookup known_key_;
  std::unordered_map<std::string, Stamp> stamps_;  // touched only inside peers_.update
  // The newest signed ts taken of each device with a key, kept past the
  // entry's expiry so a recorded announcement cannot bring it back at
  // another address. Only paired devices have keys, so it stays small.
  std::unordered_map<std::string, std::int64_t> signed_ts_;  // touched only inside peers_.update
};

// The address a peer is reached at: the datagram's source. The address an
// announcement names is anyone's claim (127.0.0.1 included) and is not read.
std::string peer_address(util::Ipv4Address source);

}  // namespace corvane::discovery
