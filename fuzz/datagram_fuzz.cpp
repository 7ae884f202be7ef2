// The discovery datagram handler: what any host on the network can do to
// the peer table by sending datagrams, one after another.
//
// Input: records of one byte of source address (the last part of
// 10.0.0.x), one byte of time passed since the last datagram (in 100 ms),
// two bytes of length (little-endian) and that many bytes of datagram.

#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "net/discovery/peer_table.hpp"

namespace {

using namespace corvane;
using namespace corvane::discovery;

constexpr std::string_view kSelf = "self-fuzz";

bool has_peer(DatagramKind kind) {
  return kind == DatagramKind::NewPeer || kind == DatagramKind::Changed || kind == DatagramKind::Unchanged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Peers peers;
  PeerTable table(peers, std::string(kSelf));
  const auto snapshot = [&] { return peers.read([](const PeerMap& m) { return m; }); };
  DiscoveryTime now{.wall_ms = 1'700'000'000'000, .steady = std::chrono::steady_clock::time_point{}};

  while (size >= 4) {
    const util::Ipv4Address source{0x0A000000u | data[0]};
    const auto step = std::chrono::milliseconds(100 * data[1]);
    std::size_t len = data[2] | (std::size_t(data[3]) << 8);
    data += 4;
    size -= 4;
    len = std::min(len, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), len);
    data += len;
    size -= len;
    now.steady += step;
    now.wall_ms += step.count();

    const PeerMap before = snapshot();
    const DatagramResult r = table.handle_datagram(bytes, source, now);
    const PeerMap after = snapshot();

    FUZZ_CHECK(after.size() <= kMaxPeers);
    FUZZ_CHECK(!after.contains(std::string(kSelf)));
    FUZZ_CHECK(r.peer.has_value() == has_peer(r.kind));
    if (r.peer_work_due) FUZZ_CHECK(r.peer.has_value());
    if (bytes.size() > kMaxAnnounceBytes) FUZZ_CHECK(r.kind == DatagramKind::Oversized);
    if (r.kind == DatagramKind::TableFull) FUZZ_CHECK(before.size() == kMaxPeers);
    if (!r.peer) {
      // Refused datagrams leave the table as it was.
      FUZZ_CHECK(after == before);
      continue;
    }
    const PeerInfo& p = *r.peer;
    const auto it = after.find(p.id);
    FUZZ_CHECK(it != after.end());
    FUZZ_CHECK(it->second == p);
    // The address ends up in URLs: always plain IPv4 text.
    FUZZ_CHECK(util::Ipv4Address::parse(p.ip).has_value());
    // Never what the announcement claims: where it came from.
    FUZZ_CHECK(p.ip == source.text());
    FUZZ_CHECK(p.last_seen == now.wall_ms);
    FUZZ_CHECK(before.contains(p.id) == (r.kind != DatagramKind::NewPeer));
    FUZZ_CHECK(after.size() == before.size() + (r.kind == DatagramKind::NewPeer ? 1 : 0));
    if (r.kind != DatagramKind::NewPeer) {
      // Changed exactly when more than lastSeen moved.
      PeerInfo old = before.at(p.id);
      old.last_seen = p.last_seen;
      FUZZ_CHECK((old == p) == (r.kind == DatagramKind::Unchanged));
    }
    for (const auto& [id, peer] : before)
      if (id != p.id) FUZZ_CHECK(after.at(id) == peer);
  }

  // Silence long enough empties the table, naming every peer once.
  const std::size_t count = peers.size();
  now.steady += kPeerSilenceLimit;
  now.wall_ms += kPeerSilenceLimit.count();
  const auto gone = table.expire(now);
  FUZZ_CHECK(gone.size() == count);
  FUZZ_CHECK(peers.size() == 0);
  return 0;
}
