/*
 * Feeds signed, unsigned and altered announcements to a PeerTable and checks both what it reports
 * and what ends up in the Peers store. A step builds an Announce, may sign it and change it
 * afterwards, and hands the JSON to the table with a source address and a time chosen by the test,
 * so silence and expiry need no waiting. Within a test the order of the feeds matters, because the
 * table remembers the stamps and sources it took earlier.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/discovery/announce_signature.hpp"
#include "net/discovery/peer_table.hpp"
#include "support/temp_dir.hpp"

namespace corvane::discovery {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const util::Ipv4Address kHome = *util::Ipv4Address::parse("10.1.2.3");
const util::Ipv4Address kElsewhere = *util::Ipv4Address::parse("10.1.2.66");
const Steady::time_point kT0 = Steady::time_point{} + 1000h;
constexpr std::int64_t kW0 = 1'700'000'000'000;

// Moves the wall clock and the steady clock together: at(2s) is kW0 + 2000 ms and kT0 + 2 s. An
// announcement stamped kW0 + 2000 and fed at(2s) therefore has no skew.
DiscoveryTime at(std::chrono::milliseconds since_t0) { return {kW0 + since_t0.count(), kT0 + since_t0}; }

struct Keys {
  test_support::TempDir dir{"announce-keys"};
  crypto::SigningKey device = *crypto::SigningKey::load_or_create(dir / "device.key");
  crypto::SigningKey other = *crypto::SigningKey::load_or_create(dir / "other.key");
};

// Built on first use and shared by the tests, so the key that signs in signed_by is the same one
// the lookup in Table hands out.
Keys& keys() {
  static Keys k;
  return k;
}

Announce announce(std::int64_t ts, std::uint16_t port = 47811) {
  return Announce{.app = "corvane",
                  .v = 1,
                  .id = "paired-1",
                  .nickname = "Ann",
                  .ip = "10.0.0.2",
                  .port = port,
                  .ts = ts,
                  .platform = "linux"};
}

struct Sent {
  Announce announce;
  AnnounceSignature signature;
};

// Signs before the announcement is moved into the result. Tests that change a field of the
// returned pair afterwards get a signature that no longer fits it.
Sent signed_by(const crypto::SigningKey& key, Announce a) {
  AnnounceSignature signature = sign_announce(a, key);
  return {std::move(a), std::move(signature)};
}

Sent unsigned_(Announce a) { return {std::move(a), {}}; }

// A table that knows the key of "paired-1" (when `paired`).
struct Table {
  explicit Table(bool paired = true)
      : table(peers, "self", [paired](const std::string& id) -> std::optional<crypto::PublicKey> {
          // Returning no key makes the device count as unpaired, which leaves it under the
          // unsigned rules.
          if (!paired || id != "paired-1") return std::nullopt;
          return keys().device.public_key();
        }) {}
  // Must stay declared before the table, whose constructor is given it; members are initialised in
  // the order of declaration.
  Peers peers;
  PeerTable table;

  DatagramResult feed(const Sent& s, util::Ipv4Address from, DiscoveryTime now) {
    return table.handle_datagram(announce_to_json(s.announce, s.signature), from, now);
  }
  // An absent peer reads as the address of a default PeerInfo, so a missing record fails the
  // comparison instead of dereferencing nothing.
  std::string ip() { return peers.find("paired-1").value_or(PeerInfo{}).ip; }
};

TEST(SignedAnnounce, APairedDeviceIsTakenOnlyWithItsOwnFreshSignature) {
  auto tampered = signed_by(keys().device, announce(kW0));
  tampered.announce.port = 1;  // a field the signature covers
  auto renamed = signed_by(keys().device, announce(kW0));
  renamed.announce.nickname = "Mallory";
  auto bad_hex = signed_by(keys().device, announce(kW0));
  bad_hex.signature.sig = "zz";
  auto other_key_named = signed_by(keys().device, announce(kW0));
  // The signature itself is still the device's own here; only the key named beside it differs, and
  // that alone is enough to be refused.
  other_key_named.signature.public_key = crypto::to_hex(keys().other.public_key());
  auto no_key_named = signed_by(keys().device, announce(kW0));
  no_key_named.signature.public_key.reset();
  // The address an announcement names is not signed and not read.
  auto other_ip = signed_by(keys().device, announce(kW0));
  other_ip.announce.ip = "127.0.0.1";
  const struct {
    const char* name;
    Sent sent;
    DatagramKind kind;
  } cases[] = {
      {"unsigned", unsigned_(announce(kW0)), DatagramKind::Unproven},
      {"renamed after signing", renamed, DatagramKind::Unproven},
      {"no key named", no_key_named, DatagramKind::Unproven},
      {"another address named", other_ip, DatagramKind::NewPeer},
      {"signed by another key", signed_by(keys().other, announce(kW0)), DatagramKind::Unproven},
      {"names another key", other_key_named, DatagramKind::Unproven},
      {"changed after signing", tampered, DatagramKind::Unproven},
      {"unreadable signature", bad_hex, DatagramKind::Unproven},
      {"stamped too long ago", signed_by(keys().device, announce(kW0 - 91'000)), DatagramKind::Unproven},
      {"stamped too far ahead", signed_by(keys().device, announce(kW0 + 91'000)), DatagramKind::Unproven},
      {"within the skew", signed_by(keys().device, announce(kW0 - 60'000)), DatagramKind::NewPeer},
      {"fresh", signed_by(keys().device, announce(kW0)), DatagramKind::NewPeer},
  };
  // A fresh table for each case keeps the stamp of one from influencing the next. With the clock
  // at kW0, a stamp 60 s old passes while 91 s off in either direction is refused, so the cases
  // leave the exact limit open.
  for (const auto& c : cases) {
    Table t;
    const auto r = t.feed(c.sent, kHome, at(0ms));
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(t.peers.find("paired-1").has_value(), c.kind == DatagramKind::NewPeer) << c.name;
  }
}

TEST(SignedAnnounce, ADeviceWithoutAKeyKeepsTheUnsignedRules) {
  Table t(false);
  EXPECT_EQ(t.feed(unsigned_(announce(kW0)), kHome, at(0ms)).kind, DatagramKind::NewPeer);
  // A signature of a device never paired with a key proves nothing, and the
  // move still waits for the old source's silence.
  EXPECT_EQ(t.feed(signed_by(keys().device, announce(kW0 + 1)), kElsewhere, at(1s)).kind, DatagramKind::Moved);
  // Moved only reports that another source spoke up; the record keeps the first address.
  EXPECT_EQ(t.ip(), "10.1.2.3");
}

TEST(SignedAnnounce, ASignedMoveIsTakenAtOnceAndARecordedOneNever) {
  Table t;
  const auto first = signed_by(keys().device, announce(kW0));
  ASSERT_EQ(t.feed(first, kHome, at(0ms)).kind, DatagramKind::NewPeer);
  // The same datagram again from home (one per broadcast address) is fine.
  EXPECT_EQ(t.feed(first, kHome, at(10ms)).kind, DatagramKind::Unchanged);

  // Recorded and sent from elsewhere, at once or after the old source fell
  // silent: nothing moves.
  EXPECT_EQ(t.feed(first, kElsewhere, at(20ms)).kind, DatagramKind::Replayed);
  // The silence that lets an unsigned device move does not help here: the stamp equals the one
  // already taken, so the datagram counts as a replay when it comes from a new source.
  EXPECT_EQ(t.feed(first, kElsewhere, at(kPeerMoveSilence + 1s)).kind, DatagramKind::Replayed);
  // Unsigned from elsewhere after the silence: a paired device is never
  // moved without proof.
  EXPECT_EQ(t.feed(unsigned_(announce(kW0 + 9000)), kElsewhere, at(9s)).kind, DatagramKind::Unproven);
  EXPECT_EQ(t.ip(), "10.1.2.3");

  // The device itself at a new address, while the old one is still fresh.
  const auto moved = signed_by(keys().device, announce(kW0 + 2000, 47812));
  // The stamp is 2000 ms newer than the last one taken, which is what lets the address and port
  // change without waiting. The refused datagrams before it were fed at later times and left no
  // trace that blocks this one.
  const auto r = t.feed(moved, kElsewhere, at(2s));
  EXPECT_EQ(r.kind, DatagramKind::Changed);
  EXPECT_EQ(t.ip(), "10.1.2.66");
  EXPECT_EQ(t.peers.find("paired-1")->port, 47812);
  // Its older announcements replayed from the old address move it back no more.
  EXPECT_EQ(t.feed(first, kHome, at(3s)).kind, DatagramKind::Replayed);
  EXPECT_EQ(t.ip(), "10.1.2.66");
}

TEST(SignedAnnounce, AnExpiredDeviceComesBackOnlyWithANewerAnnouncement) {
  Table t;
  const auto last = signed_by(keys().device, announce(kW0));
  ASSERT_EQ(t.feed(last, kHome, at(0ms)).kind, DatagramKind::NewPeer);
  // The record is gone after this, but the last stamp outlives it. Otherwise the replay below
  // would bring the device back at the sender's address.
  ASSERT_EQ(t.table.expire(at(kPeerSilenceLimit + 1s)), std::vector<std::string>{"paired-1"});
  EXPECT_EQ(t.feed(last, kElsewhere, at(kPeerSilenceLimit + 2s)).kind, DatagramKind::Replayed);
  EXPECT_FALSE(t.peers.find("paired-1"));
  const auto back = signed_by(keys().device, announce(kW0 + 14'000));
  // Same source and same moment as the replay just refused; only the newer stamp makes the
  // difference.
  EXPECT_EQ(t.feed(back, kElsewhere, at(kPeerSilenceLimit + 2s)).kind, DatagramKind::NewPeer);
  EXPECT_EQ(t.ip(), "10.1.2.66");
}

}  // namespace
}  // namespace corvane::discovery
