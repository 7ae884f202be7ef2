/*
 * Checks how received datagrams become entries in the peer table, and how those entries are
 * refreshed, moved, refused and expired. Most tests pass announcement bytes, a source address and
 * a made-up time to a PeerTable, then compare the returned DatagramResult with what the underlying
 * Peers store holds. Time is always an argument, so limits are tested to the millisecond without
 * sleeping. Some tests write to Peers directly, as other code such as an HTTP contact would,
 * because the table has to cope with entries it did not make. Each test or case starts with a
 * fresh store.
 */
#include "net/discovery/peer_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::discovery {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kSelf = "self-0001";
const util::Ipv4Address kSource = *util::Ipv4Address::parse("10.1.2.3");
// Lies well past the clock's zero, so a moment some seconds before the start of a test is still an
// ordinary time point.
const Steady::time_point kT0 = Steady::time_point{} + 1000h;
// Wall time in milliseconds, the unit of last_seen. It is unrelated to kT0, so mixing up the two
// clocks gives wildly wrong ages.
constexpr std::int64_t kW0 = 1'700'000'000'000;

Announce announce(std::string id = "peer-1", std::string nickname = "Ann") {
  return Announce{.app = "corvane",
                  .v = 1,
                  .id = std::move(id),
                  .nickname = std::move(nickname),
                  .ip = "10.0.0.2",
                  .port = 47811,
                  .ts = 5,
                  .platform = "linux"};
}

// Moves both clocks by `since_t0` and shifts only the wall clock by `wall_offset_ms`. For example,
// at(12000ms, -3'600'000) is 12 s later on the steady clock but 3,588,000 ms before kW0 on the
// wall clock.
DiscoveryTime at(std::chrono::milliseconds since_t0, std::int64_t wall_offset_ms = 0) {
  return {kW0 + since_t0.count() + wall_offset_ms, kT0 + since_t0};
}

// `peers` must stay declared before `table`: members are built in that order, and the table is
// constructed from the store. The store also stays reachable on its own, so tests can add, change
// or erase entries behind the table's back.
struct Table {
  Peers peers;
  PeerTable table{peers, std::string(kSelf)};

  // Each datagram fed this way comes from kSource. Tests about several hosts call handle_datagram
  // with their own address instead.
  DatagramResult feed(std::string_view bytes, DiscoveryTime now = at(0ms)) {
    return table.handle_datagram(bytes, kSource, now);
  }
  DatagramResult feed(const Announce& a, DiscoveryTime now = at(0ms)) { return feed(announce_to_json(a), now); }
  std::optional<PeerInfo> get(const std::string& id) { return peers.find(id); }
  std::size_t size() { return peers.size(); }
};

// An announcement whose compact form is exactly `bytes` long.
std::string announce_of_size(std::size_t bytes) {
  Announce a = announce("peer-big", "");
  // With an empty nickname this is the size of everything else. Each 'n' needs no JSON escaping
  // and adds exactly one byte, so the difference is the nickname's length. `bytes` must not be
  // below `base`, or the unsigned subtraction wraps.
  const std::size_t base = announce_to_json(a).size();
  a.nickname.assign(bytes - base, 'n');
  std::string text = announce_to_json(a);
  EXPECT_EQ(text.size(), bytes);
  return text;
}

// Every kind of refusal must leave the store empty, return no peer and make no peer work due, so a
// caller has nothing to act on.
TEST(PeerTable, RefusedDatagramsChangeNothing) {
  Announce foreign = announce();
  foreign.app = "lanchat";
  Announce no_id = announce("");
  std::string truncated_trap = announce_of_size(kMaxAnnounceBytes) + "junk";

  struct Case {
    std::string name;
    std::string bytes;
    DatagramKind kind;
  };
  // The "binary" row passes its length because its first byte is zero, which would otherwise end
  // the string at once. "trailing bytes" is short enough to be read in full and fails for the
  // extra "x", unlike the last rows, which fail for their size.
  const Case cases[] = {
      {"garbage", "hello", DatagramKind::NotAnnouncement},
      {"binary", std::string("\x00\xff\x10{", 4), DatagramKind::NotAnnouncement},
      {"empty", "", DatagramKind::NotAnnouncement},
      {"empty object", "{}", DatagramKind::NotAnnouncement},
      {"array", "[1,2,3]", DatagramKind::NotAnnouncement},
      {"missing port", R"({"app":"corvane","v":1,"id":"p","nickname":"n","ip":"","ts":0})",
       DatagramKind::NotAnnouncement},
      {"port out of range", R"({"app":"corvane","v":1,"id":"p","nickname":"n","ip":"","port":70000,"ts":0})",
       DatagramKind::NotAnnouncement},
      {"trailing bytes", announce_to_json(announce()) + "x", DatagramKind::NotAnnouncement},
      {"empty id", announce_to_json(no_id), DatagramKind::NotAnnouncement},
      {"foreign app", announce_to_json(foreign), DatagramKind::ForeignApp},
      {"own id", announce_to_json(announce(std::string(kSelf))), DatagramKind::OwnId},
      {"one byte too long", announce_of_size(kMaxAnnounceBytes + 1), DatagramKind::Oversized},
      // A valid announcement followed by more bytes must not pass as its
      // first kMaxAnnounceBytes.
      {"valid prefix of a longer datagram", truncated_trap, DatagramKind::Oversized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    auto r = t.feed(c.bytes);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_FALSE(r.changed());
    EXPECT_FALSE(r.peer_work_due);
    EXPECT_FALSE(r.peer);
    EXPECT_EQ(t.size(), 0u);
  }
}

// The other side of the limit tested by "one byte too long": exactly kMaxAnnounceBytes is still
// accepted.
TEST(PeerTable, LongestAnnouncementIsAccepted) {
  Table t;
  auto r = t.feed(announce_of_size(kMaxAnnounceBytes));
  EXPECT_EQ(r.kind, DatagramKind::NewPeer);
  EXPECT_TRUE(t.get("peer-big"));
}

// Each case feeds the same first announcement, then an edited one 2 s later. Only a difference in
// the nickname, port or platform counts as a change. The claimed address is ignored even if it is
// loopback or no address at all, and the right-to-left override character is dropped from the
// nickname before it is stored.
TEST(PeerTable, NewPeerAndRefreshes) {
  struct Case {
    std::string name;
    std::function<void(Announce&)> edit;
    DatagramKind kind;
    // May be null when the case has nothing to check beyond the result kind and the refreshed
    // entry.
    std::function<void(const PeerInfo&)> check;
  };
  const Case cases[] = {
      {"same again", [](Announce&) {}, DatagramKind::Unchanged, nullptr},
      {"only ts and v differ",
       [](Announce& a) {
         a.ts = 99999;
         a.v = 7;
       },
       DatagramKind::Unchanged, nullptr},
      {"nickname", [](Announce& a) { a.nickname = "Bob"; }, DatagramKind::Changed,
       [](const PeerInfo& p) { EXPECT_EQ(p.nickname, "Bob"); }},
      {"port", [](Announce& a) { a.port = 47812; }, DatagramKind::Changed,
       [](const PeerInfo& p) { EXPECT_EQ(p.port, 47812); }},
      {"platform", [](Announce& a) { a.platform = "windows"; }, DatagramKind::Changed,
       [](const PeerInfo& p) { EXPECT_EQ(p.platform, "windows"); }},
      // The address is the datagram's source, whatever the announcement claims.
      {"another address claimed", [](Announce& a) { a.ip = "10.0.0.7"; }, DatagramKind::Unchanged,
       [](const PeerInfo& p) { EXPECT_EQ(p.ip, "10.1.2.3"); }},
      {"loopback claimed", [](Announce& a) { a.ip = "127.0.0.1"; }, DatagramKind::Unchanged,
       [](const PeerInfo& p) { EXPECT_EQ(p.ip, "10.1.2.3"); }},
      {"blank address", [](Announce& a) { a.ip = " \t "; }, DatagramKind::Unchanged,
       [](const PeerInfo& p) { EXPECT_EQ(p.ip, "10.1.2.3"); }},
      {"address that is no IPv4 text", [](Announce& a) { a.ip = "evil.example/x?"; }, DatagramKind::Unchanged,
       [](const PeerInfo& p) { EXPECT_EQ(p.ip, "10.1.2.3"); }},
      {"nickname with a right-to-left override", [](Announce& a) { a.nickname = "Ann\u202Egpj.exe"; },
       DatagramKind::Changed, [](const PeerInfo& p) { EXPECT_EQ(p.nickname, "Anngpj.exe"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    auto first = t.feed(announce(), at(0ms));
    ASSERT_EQ(first.kind, DatagramKind::NewPeer);
    EXPECT_TRUE(first.changed());
    EXPECT_TRUE(first.peer_work_due);
    EXPECT_EQ(*first.peer, (PeerInfo{.id = "peer-1",
                                     .nickname = "Ann",
                                     .ip = "10.1.2.3",
                                     .port = 47811,
                                     .last_seen = kW0,
                                     .platform = "linux"}));

    Announce again = announce();
    c.edit(again);
    auto r = t.feed(again, at(2000ms));
    EXPECT_EQ(r.kind, c.kind);
    // changed() must be false for a plain refresh even though last_seen moved, or every repeated
    // announcement would look like news.
    EXPECT_EQ(r.changed(), c.kind == DatagramKind::Changed);
    auto stored = t.get("peer-1");
    ASSERT_TRUE(stored);
    // The result carries the entry as stored after the update, with the new last_seen.
    EXPECT_EQ(*r.peer, *stored);
    EXPECT_EQ(stored->last_seen, kW0 + 2000);  // lastSeen moves in every case
    if (c.check) c.check(*stored);
    EXPECT_EQ(t.size(), 1u);
  }
}

// Unlike the port, whose absence makes the datagram no announcement, the platform is optional and
// gets a default.
TEST(PeerTable, MissingPlatformReadsAsDefault) {
  Table t;
  auto r = t.feed(R"({"app":"corvane","v":1,"id":"p","nickname":"n","ip":"","port":1,"ts":0})");
  ASSERT_EQ(r.kind, DatagramKind::NewPeer);
  EXPECT_EQ(r.peer->platform, kAnnouncePlatform);
  EXPECT_EQ(r.peer->ip, "10.1.2.3");
}

// The interval runs from the last time work was due, not from the last datagram: at 1000 ms it is
// due again although the peer was heard at 999 ms. At 1500 ms only 500 ms have passed, at 3000 ms
// 2000 ms have, and the second datagram at 3000 ms comes 0 ms after that.
TEST(PeerTable, PeerWorkAtMostOncePerInterval) {
  Table t;
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {0ms, true}, {1ms, false}, {999ms, false}, {1000ms, true}, {1500ms, false}, {3000ms, true}, {3000ms, false},
  };
  for (auto [when, due] : steps) {
    SCOPED_TRACE(when.count());
    EXPECT_EQ(t.feed(announce(), at(when)).peer_work_due, due);
  }
}

// The i-th of many hosts, 10.9.x.y.
util::Ipv4Address host(std::size_t i) { return util::Ipv4Address{0x0A090000u + static_cast<std::uint32_t>(i)}; }

TEST(PeerTable, FullTableRefusesNewIdsOnly) {
  Table t;
  // The division gives each host exactly its permitted share before moving on to the next, so the
  // table fills up without any SourceFull.
  for (std::size_t i = 0; i < kMaxPeers; ++i) {
    const auto r = t.table.handle_datagram(announce_to_json(announce("p" + std::to_string(i))),
                                           host(i / kMaxPeersPerSource), at(0ms));
    ASSERT_EQ(r.kind, DatagramKind::NewPeer);
  }
  // This host has no entries yet, so only the full table can be the reason for the refusal.
  const auto fresh_host = host(kMaxPeers);
  EXPECT_EQ(t.table.handle_datagram(announce_to_json(announce("one-more")), fresh_host, at(0ms)).kind,
            DatagramKind::TableFull);
  // "p7" was made from host(0), so this is a plain refresh from its own source. A known id is
  // updated even when the table is full.
  EXPECT_EQ(t.table.handle_datagram(announce_to_json(announce("p7", "renamed")), host(0), at(0ms)).kind,
            DatagramKind::Changed);
  EXPECT_EQ(t.size(), kMaxPeers);
}

TEST(PeerTable, EntriesMadeElsewhereDoNotFillTheTable) {
  Table t;
  // Puts in as many entries as the table's own limit allows, but behind its back. The limit counts
  // only entries that discovery has heard, so "heard" still fits.
  for (std::size_t i = 0; i < kMaxPeers; ++i) {
    const std::string id = "http-" + std::to_string(i);
    t.peers.put(id, PeerInfo{.id = id, .nickname = id, .ip = "10.0.0.9", .last_seen = kW0});
  }
  EXPECT_EQ(t.feed(announce("heard")).kind, DatagramKind::NewPeer);
  // One of them heard later is taken over as usual.
  EXPECT_EQ(t.feed(announce("http-1")).kind, DatagramKind::Changed);
  // "heard" added one entry, while "http-1" was taken over under its existing id and added none.
  EXPECT_EQ(t.size(), kMaxPeers + 1);
}

// One address gets at most kMaxPeersPerSource entries, so it cannot use up the table and keep
// other hosts out. The steps build on each other: fill the share, move a device in, expire the
// silent entries, then erase one directly.
TEST(PeerTable, ForgedIdsFromOneSourceCannotHideOtherDevices) {
  Table t;
  const auto forger = host(1);
  const auto other = host(2);
  auto from = [&](const std::string& id, util::Ipv4Address source, std::chrono::milliseconds when = 0ms) {
    return t.table.handle_datagram(announce_to_json(announce(id)), source, at(when)).kind;
  };
  for (std::size_t i = 0; i < kMaxPeersPerSource; ++i)
    ASSERT_EQ(from("f" + std::to_string(i), forger), DatagramKind::NewPeer);
  // However many more ids it forges, and whatever address they claim.
  for (std::size_t i = kMaxPeersPerSource; i < kMaxPeers; ++i)
    ASSERT_EQ(from("f" + std::to_string(i), forger), DatagramKind::SourceFull);
  // The refused ids left nothing behind.
  EXPECT_EQ(t.size(), kMaxPeersPerSource);
  EXPECT_EQ(from("real-device", other), DatagramKind::NewPeer);
  // Its own entries are still refreshed.
  EXPECT_EQ(from("f0", forger, 1000ms), DatagramKind::Unchanged);

  // A device that moved to the forger's address keeps its entry, and counts
  // there from then on.
  EXPECT_EQ(from("real-device", forger, kPeerMoveSilence), DatagramKind::Changed);
  // The move succeeded although the forger's address had no free place: the limit applies to new
  // ids, and a known device must not be lost because of it.
  EXPECT_TRUE(t.get("real-device"));
  EXPECT_EQ(from("f-late", forger, kPeerMoveSilence), DatagramKind::SourceFull);

  // Entries that went silent free the source's share again.
  const auto later = kPeerMoveSilence + kPeerSilenceLimit;
  // Heard 2 s before the look from yet another source, so it must survive the expiry below and not
  // be counted among the removed.
  t.feed(announce("keep"), at(later - 2000ms));
  // The forged entries were last heard at 1000 ms at the latest and "real-device" at
  // kPeerMoveSilence, so all have reached the silence limit by now. That makes the source's full
  // share plus one.
  EXPECT_EQ(t.table.expire(at(later)).size(), kMaxPeersPerSource + 1);
  EXPECT_EQ(from("f-after", forger, later), DatagramKind::NewPeer);
  // Entries removed elsewhere too.
  t.peers.erase("f-after");
  // A whole share of new ids must fit. If the erased "f-after" still counted, the last one would
  // be refused as SourceFull.
  for (std::size_t i = 0; i < kMaxPeersPerSource; ++i)
    EXPECT_EQ(from("g" + std::to_string(i), forger, later), DatagramKind::NewPeer) << i;
}

// Another source may take over an id only after kPeerMoveSilence without a datagram from the old
// one, which stops a second host from redirecting a device that is still announcing itself. An
// entry that discovery never heard has no such old source and moves at once.
TEST(PeerTable, AnEntryMovesOnlyOnceItsOldSourceIsSilent) {
  const auto home = host(1);
  const auto elsewhere = host(2);
  struct Case {
    std::string name;
    bool heard_first;  // discovery made the entry at `home`, else an HTTP contact did
    std::chrono::milliseconds last_heard_at_home;
    std::chrono::milliseconds moved_at;
    DatagramKind kind;
    std::string ip;
  };
  // The first and third rows differ by 1 ms, so the limit itself already allows the move. The
  // second shows that the silence counts from the latest datagram at `home`, not from the first.
  const std::vector<Case> cases = {
      {"old source still heard", true, 0ms, kPeerMoveSilence - 1ms, DatagramKind::Moved, home.text()},
      {"old source heard just now", true, 5000ms, 5000ms + kPeerMoveSilence - 1ms, DatagramKind::Moved, home.text()},
      {"old source silent long enough", true, 0ms, kPeerMoveSilence, DatagramKind::Changed, elsewhere.text()},
      {"never heard by discovery", false, 0ms, 1ms, DatagramKind::Changed, elsewhere.text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    if (c.heard_first) {
      ASSERT_EQ(t.table.handle_datagram(announce_to_json(announce()), home, at(0ms)).kind, DatagramKind::NewPeer);
      t.table.handle_datagram(announce_to_json(announce()), home, at(c.last_heard_at_home));
    } else {
      // Written straight to the store, so the table has no record of a source for it, even though
      // the entry has an address.
      t.peers.put("peer-1", PeerInfo{.id = "peer-1", .nickname = "Ann", .ip = home.text(), .last_seen = kW0});
    }
    const auto before = t.get("peer-1");
    const auto r = t.table.handle_datagram(announce_to_json(announce()), elsewhere, at(c.moved_at));
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(t.get("peer-1")->ip, c.ip);
    if (c.kind == DatagramKind::Moved) {
      // A refused move must not touch last_seen either, or the second host could keep a device
      // that has gone away in the list.
      EXPECT_EQ(*t.get("peer-1"), *before);
      EXPECT_FALSE(r.peer);
      EXPECT_FALSE(r.peer_work_due);
      // Still refreshed from its own source meanwhile.
      EXPECT_EQ(t.table.handle_datagram(announce_to_json(announce()), home, at(c.moved_at)).kind,
                DatagramKind::Unchanged);
    }
  }
}

// The wall clock may jump, so silence is measured on the steady clock. Set back an hour, the wall
// clock would show no silence after 12 s; set forward an hour, it would show over an hour after 5
// s.
TEST(PeerTable, ExpiryOnTheSteadyClock) {
  struct Case {
    std::string name;
    std::chrono::milliseconds since_heard;
    std::int64_t wall_offset_ms;  // how far the wall clock was moved meanwhile
    bool removed;
  };
  const Case cases[] = {
      {"11,999 ms", 11999ms, 0, false},
      {"12,000 ms", 12000ms, 0, true},
      {"long silent", 60000ms, 0, true},
      {"wall clock set back an hour", 12000ms, -3'600'000, true},
      {"wall clock set forward an hour", 5000ms, 3'600'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    t.feed(announce("peer-1"), at(0ms));
    // Heard 1 s before the look and with the shifted wall clock, so this entry must survive in
    // every case, including the one silent for 60 s.
    t.feed(announce("peer-2", "Fresh"), at(c.since_heard - 1000ms, c.wall_offset_ms));
    auto removed = t.table.expire(at(c.since_heard, c.wall_offset_ms));
    EXPECT_EQ(removed, c.removed ? std::vector<std::string>{"peer-1"} : std::vector<std::string>{});
    EXPECT_EQ(t.get("peer-1").has_value(), !c.removed);
    EXPECT_TRUE(t.get("peer-2"));
  }
}

TEST(PeerTable, ARefreshResetsTheSilence) {
  Table t;
  t.feed(announce(), at(0ms));
  t.feed(announce(), at(6000ms));
  // The silence counts from 6000 ms: 11,999 ms here and exactly 12,000 ms in the next look.
  // Counted from the first datagram, the peer would already be gone.
  EXPECT_TRUE(t.table.expire(at(17999ms)).empty());
  EXPECT_EQ(t.table.expire(at(18000ms)), std::vector<std::string>{"peer-1"});
  // Heard again: a new entry, and its pending work is due at once.
  auto back = t.feed(announce(), at(18001ms));
  EXPECT_EQ(back.kind, DatagramKind::NewPeer);
  EXPECT_TRUE(back.peer_work_due);
}

// An entry that the table did not make has no steady time, so its age on the first look comes from
// the wall clock. "old" starts with 5 s of silence and goes 7 s later, "future" starts at 0 and
// goes after the full 12 s, and "ancient" is past the limit at once.
TEST(PeerTable, EntriesMadeElsewhereAreTimedFromLastSeen) {
  Table t;
  auto put = [&t](std::string id, std::int64_t last_seen) {
    t.peers.put(id, PeerInfo{.id = id, .nickname = id, .ip = "10.0.0.9", .last_seen = last_seen});
  };
  put("old", kW0 - 5000);       // heard 5 s before the first look
  put("future", kW0 + 600000);  // stamped ahead of the clock: counts as now
  put("ancient", kW0 - 20000);
  EXPECT_EQ(t.table.expire(at(0ms)), std::vector<std::string>{"ancient"});
  EXPECT_TRUE(t.table.expire(at(6999ms)).empty());
  EXPECT_EQ(t.table.expire(at(7000ms)), std::vector<std::string>{"old"});
  EXPECT_TRUE(t.table.expire(at(11999ms)).empty());
  EXPECT_EQ(t.table.expire(at(12000ms)), std::vector<std::string>{"future"});

  // A discovery entry refreshed elsewhere (an HTTP contact) is timed anew.
  t.feed(announce(), at(20000ms));
  // Discovery last heard this peer at 20,000 ms, which alone would end it at 32,000 ms. The newer
  // last_seen restarts the silence at 30,000 ms, so it stays at 41,999 ms and goes at 42,000 ms.
  t.peers.update([](PeerMap& table) { table["peer-1"].last_seen = kW0 + 30000; });
  EXPECT_TRUE(t.table.expire(at(30000ms)).empty());
  EXPECT_TRUE(t.table.expire(at(41999ms)).empty());
  EXPECT_EQ(t.table.expire(at(42000ms)), std::vector<std::string>{"peer-1"});
  EXPECT_EQ(t.size(), 0u);
}

// Upper case sorts before lower case, a prefix before the longer name, and the Chinese name last
// because its UTF-8 bytes lie above ASCII. Only nicknames are compared, so the order of the two
// entries named "a" is left open.
TEST(PeerTable, SortedByNicknameBytes) {
  Peers peers;
  for (auto [id, nick] : {std::pair{"1", "b"}, {"2", "B"}, {"3", "a"}, {"4", "中文"}, {"5", "ab"}, {"6", "a"}}) {
    peers.put(id, PeerInfo{.id = id, .nickname = nick});
  }
  std::vector<std::string> order;
  for (const auto& p : peers.sorted_by_nickname()) order.push_back(p.nickname);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a", "ab", "b", "中文"}));
}

}  // namespace
}  // namespace corvane::discovery
