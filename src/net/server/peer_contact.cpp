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
  bool changed = false;
  {
    std::lock_guard lock(ctx.state->peers.mutex);
    const auto now = util::now_millis();
    auto& table = ctx.state->peers.value;
    if (auto it = table.find(std::string(id)); it != table.end()) {
      if (it->second.nickname != nickname) {
        it->second.nickname = std::string(nickname);
        changed = true;
      }
      it->second.last_seen = now;
    } else {
      table.emplace(std::string(id), PeerInfo{.id = std::string(id),
                                              .nickname = std::string(nickname),
                                              .ip = std::string(ip),
                                              .port = 0,
                                              .last_seen = now,
                                              .platform = "windows"});
      changed = true;
    }
  }
  if (changed) announce_peers_changed(ctx);
}

std::optional<PeerInfo> lookup_peer(AppState& state, std::string_view key) {
  key = util::trim_white_space(key);
  if (key.empty()) return std::nullopt;
  std::lock_guard lock(state.peers.mutex);
  const auto& table = state.peers.value;
  if (auto it = table.find(std::string(key)); it != table.end()) return it->second;
  for (const auto& [id, peer] : table) {
    if (peer.nickname == key || peer.ip == key) return peer;
  }
  return std::nullopt;
}

std::vector<PeerInfo> peers_by_nickname(AppState& state) {
  std::vector<PeerInfo> list;
  {
    std::lock_guard lock(state.peers.mutex);
    list.reserve(state.peers.value.size());
    for (const auto& [id, peer] : state.peers.value) list.push_back(peer);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.nickname < b.nickname; });
  return list;
}

void announce_peers_changed(const ServerContext& ctx) {
  if (ctx.hooks && ctx.hooks->peers_updated) {
    ctx.hooks->peers_updated();
    return;
  }
  ctx.app->events().emit("peers-updated", peer_info_list_to_json(peers_by_nickname(*ctx.state)));
}

}  // namespace corvane::server
