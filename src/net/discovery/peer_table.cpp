/*
 * Decides what a received datagram may do to the peer table and drops peers that fell silent.
 * handle_datagram first refuses what needs no table access (size, format, app, own id, signature);
 * update_entry then applies the limits and the move and replay rules inside peers_.update. The
 * expiry sweep goes through the same call, so table and stamps change together. A stamp's
 * last_seen mirrors the entry's, which is how the sweep notices entries that other code touched.
 */
#include "net/discovery/peer_table.hpp"

#include <algorithm>

#include "common/util/text.hpp"
#include "net/discovery/announce_signature.hpp"

namespace corvane::discovery {

PeerTable::PeerTable(Peers& peers, std::string self_id, KeyLookup known_key)
    : peers_(peers), self_id_(std::move(self_id)), known_key_(std::move(known_key)) {}

std::string peer_address(util::Ipv4Address source) { return source.text(); }

PeerTable::Heard PeerTable::heard_entries(const PeerMap& table, util::Ipv4Address source) const {
  Heard heard;
  for (const auto& [id, stamp] : stamps_) {
    // A stamp can outlive its entry until the next expiry sweep, and one without a source was not
    // heard by discovery; neither may use up a limit.
    if (!stamp.source || !table.contains(id)) continue;
    ++heard.all;
    if (*stamp.source == source) ++heard.from_source;
  }
  return heard;
}

DatagramResult PeerTable::handle_datagram(std::string_view bytes, util::Ipv4Address source, DiscoveryTime now) {
  if (bytes.size() > kMaxAnnounceBytes) return {.kind = DatagramKind::Oversized};
  auto announce = read_announce(bytes);
  if (!announce || announce->id.empty()) return {.kind = DatagramKind::NotAnnouncement};
  if (announce->app != kAnnounceApp) return {.kind = DatagramKind::ForeignApp};
  if (announce->id == self_id_) return {.kind = DatagramKind::OwnId};

  // Checked before anything of the announcement is changed: the signature
  // covers it as sent.
  std::optional<crypto::PublicKey> key;
  if (known_key_) key = known_key_(announce->id);
  if (key) {
    const auto signature = read_announce_signature(bytes);
    if (!signature || check_announce(*announce, *signature, *key, now.wall_ms) != AnnounceProof::Valid)
      return {.kind = DatagramKind::Unproven};
  }

  std::string address = peer_address(source);
  announce->nickname = util::without_bidi_controls(announce->nickname);

  return peers_.update(
      [&](PeerMap& table) { return update_entry(table, *announce, std::move(address), source, now, key.has_value()); });
}

DatagramResult PeerTable::update_entry(PeerMap& table, Announce& announce, std::string address,
                                       util::Ipv4Address source, DiscoveryTime now, bool signed_device) {
  auto it = table.find(announce.id);
  const auto last_signed = signed_device ? signed_ts_.find(announce.id) : signed_ts_.end();
  // Strictly greater: with 5000 taken, a second 5000 is not newer. Copies of one announcement are
  // normal, so this refuses only a new entry or a new source.
  const bool newer = last_signed == signed_ts_.end() || announce.ts > last_signed->second;
  // Called only after acceptance, so a refused announcement cannot raise the mark; an older one
  // from the unchanged source does not lower it.
  auto note_signed = [&] {
    if (signed_device && newer) signed_ts_[announce.id] = announce.ts;
  };
  if (it == table.end()) {
    // A signed device comes back only with a fresher announcement than the
    // last one taken, wherever it was heard.
    if (signed_device && !newer) return {.kind = DatagramKind::Replayed};
    // The limits apply to new ids only: with 8 entries last heard from this source, a ninth id
    // gets SourceFull while the eight still update.
    const Heard heard = heard_entries(table, source);
    if (heard.all >= kMaxPeers) return {.kind = DatagramKind::TableFull};
    if (heard.from_source >= kMaxPeersPerSource) return {.kind = DatagramKind::SourceFull};
    PeerInfo peer{.id = announce.id,
                  .nickname = std::move(announce.nickname),
                  .ip = std::move(address),
                  .port = announce.port,
                  .last_seen = now.wall_ms,
                  .platform = std::move(announce.platform)};
    stamps_[peer.id] =
        Stamp{.source = source, .heard = now.steady, .last_seen = now.wall_ms, .work_started = now.steady};
    table.emplace(peer.id, peer);
    note_signed();
    return {.kind = DatagramKind::NewPeer, .peer = std::move(peer), .peer_work_due = true};
  }

  // An entry made elsewhere may get an empty stamp here: with no source it is not moving, so its
  // first announcement claims it at once, and its pending work is due.
  Stamp& stamp = stamps_[announce.id];
  const bool moving = stamp.source && *stamp.source != source;
  if (moving && signed_device) {
    // Proof replaces the wait: a signed device moves at once, but only with
    // an announcement newer than any taken, so a recorded one sent from
    // elsewhere moves nothing.
    if (!newer) return {.kind = DatagramKind::Replayed};
  } else if (moving && now.steady - stamp.heard < kPeerMoveSilence) {
    // Reached when, say, the old source was heard 3 s ago. The stamp stays as it is, so refused
    // datagrams neither keep the entry alive nor delay a later move.
    return {.kind = DatagramKind::Moved};
  }
  note_signed();

  PeerInfo& peer = it->second;
  bool changed = false;
  auto replace = [&changed](auto& field, auto&& value) {
    if (field != value) {
      field = std::move(value);
      changed = true;
    }
  };
  replace(peer.nickname, std::move(announce.nickname));
  replace(peer.ip, std::move(address));
  replace(peer.port, announce.port);
  replace(peer.platform, std::move(announce.platform));
  // Set outside replace, or each announcement would count as Changed. The stamp gets the same
  // value below, or the sweep would take this write for someone else's.
  peer.last_seen = now.wall_ms;

  stamp.source = source;
  stamp.heard = now.steady;
  stamp.last_seen = now.wall_ms;
  // Of two copies 5 ms apart only the first starts the work; the announcement 2 s later starts it
  // again.
  const bool work_due = !stamp.work_started || now.steady - *stamp.work_started >= kPeerWorkInterval;
  if (work_due) stamp.work_started = now.steady;
  return {.kind = changed ? DatagramKind::Changed : DatagramKind::Unchanged, .peer = peer, .peer_work_due = work_due};
}

std::vector<std::string> PeerTable::expire(DiscoveryTime now) {
  return peers_.update([&](PeerMap& table) { return expire_entries(table, now); });
}

std::vector<std::string> PeerTable::expire_entries(PeerMap& table, DiscoveryTime now) {
  std::vector<std::string> removed;
  // Stamps of entries removed elsewhere would otherwise linger.
  std::erase_if(stamps_, [&](const auto& entry) { return !table.contains(entry.first); });
  for (auto it = table.begin(); it != table.end();) {
    const PeerInfo& peer = it->second;
    auto stamp = stamps_.find(peer.id);
    if (stamp == stamps_.end() || stamp->second.last_seen != peer.last_seen) {
      // Made or refreshed by someone else: time it from its lastSeen, and a
      // lastSeen ahead of the clock counts as now.
      const std::int64_t ago = std::max<std::int64_t>(0, now.wall_ms - peer.last_seen);
      // With the wall clock at 20000 and lastSeen at 17000, heard lies 3 s back, so 9 s more of
      // silence remove the peer.
      Stamp adopted{.heard = now.steady - std::chrono::milliseconds(ago), .last_seen = peer.last_seen};
      // Keeps the known source, which the move rule and the per-source count still need.
      if (stamp != stamps_.end()) {
        adopted.source = stamp->second.source;
        adopted.work_started = stamp->second.work_started;
      }
      stamp = stamps_.insert_or_assign(peer.id, adopted).first;
    }
    if (now.steady - stamp->second.heard >= kPeerSilenceLimit) {
      // Copied first, because peer refers into the entry that table.erase destroys.
      removed.push_back(peer.id);
      stamps_.erase(stamp);
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace corvane::discovery
