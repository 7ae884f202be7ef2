/*
 * Keeps the shared peer table in step with incoming requests and answers lookups against it. Both
 * writers change the table inside one update call, whose callback returns whether listeners need
 * to hear of it; only then does the announcement follow, after the update has returned. A
 * refreshed last_seen alone is stored silently. The two lookups only read.
 */
#include "net/server/peer_contact.hpp"

#include <algorithm>

#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"

namespace corvane::server {

void record_peer_contact(const ServerContext& ctx, std::string_view id, std::string_view nickname,
                         std::string_view ip) {
  if (id.empty()) return;
  const std::string name = util::without_bidi_controls(nickname);
  // The view now points into the local string, which must outlive the update below.
  nickname = name;
  const bool changed = ctx.state->peers.update([&](PeerMap& table) {
    const auto now = util::now_millis();
    if (auto it = table.find(std::string(id)); it != table.end()) {
      const bool renamed = it->second.nickname != nickname;
      if (renamed) it->second.nickname = std::string(nickname);
      it->second.last_seen = now;
      return renamed;
    }
    // Checked after the known-id branch, so a full table still refreshes and renames its existing
    // entries.
    if (table.size() >= kMaxContactTable) return false;
    const auto at_address = std::ranges::count_if(table, [&](const auto& entry) { return entry.second.ip == ip; });
    // With eight entries already at this ip, a ninth id from it is dropped without an
    // announcement.
    if (static_cast<std::size_t>(at_address) >= kMaxContactsPerAddress) return false;
    table.emplace(std::string(id), PeerInfo{.id = std::string(id),
                                            .nickname = std::string(nickname),
                                            .ip = std::string(ip),
                                            .port = 0,
                                            .last_seen = now,
                                            .platform = "windows"});
    return true;
  });
  if (changed) announce_peers_changed(ctx);
}

std::optional<PeerInfo> lookup_peer(const Peers& peers, std::string_view key) {
  key = util::trim_white_space(key);
  if (key.empty()) return std::nullopt;
  return peers.read([&](const PeerMap& table) -> std::optional<PeerInfo> {
    // An id match wins even when an earlier entry has the same text as its nickname.
    if (auto it = table.find(std::string(key)); it != table.end()) return it->second;
    for (const auto& [id, peer] : table) {
      if (peer.nickname == key || peer.ip == key) return peer;
    }
    return std::nullopt;
  });
}

bool from_known_address(const Peers& peers, std::string_view id, const tcp::endpoint& client) {
  const auto peer = peers.find(std::string(util::trim_white_space(id)));
  // An unknown id gives false. The addresses are compared as text, so another spelling of the same
  // address does not match.
  return peer && util::trim_white_space(peer->ip) == address_text(client.address());
}

void announce_peers_changed(const ServerContext& ctx) {
  // A set hook replaces the event; the two are never both sent.
  if (ctx.hooks && ctx.hooks->peers_updated) {
    ctx.hooks->peers_updated();
    return;
  }
  ctx.app->events().emit("peers-updated", peer_info_list_to_json(ctx.state->peers.sorted_by_nickname()));
}

void note_peer_port(const ServerContext& ctx, std::string_view id, std::uint16_t port, std::string_view source) {
  if (port == 0) return;
  const bool changed = ctx.state->peers.update([&](PeerMap& table) {
    auto it = table.find(std::string(id));
    if (it == table.end() || util::trim_white_space(it->second.ip) != source) return false;
    it->second.last_seen = util::now_millis();
    // Repeating port 5000 refreshes last_seen but announces nothing; moving from 0 to 5000 does.
    if (it->second.port == port) return false;
    it->second.port = port;
    return true;
  });
  if (changed) announce_peers_changed(ctx);
}

}  // namespace corvane::server
