#pragma once

// The peer-table bookkeeping of incoming requests: the sender is noted as a
// peer, and the local scripting routes find a peer by id, nickname or address.

#include <optional>
#include <string_view>
#include <vector>

#include "core/state/peers.hpp"
#include "net/server/server_context.hpp"
#include "records/discovery.hpp"

namespace corvane::server {

// Notes the sender of a request. An unknown id is added with port 0 and
// platform "windows"; a known one gets lastSeen refreshed and, when it
// differs, the new nickname (its ip, port and platform stay). Announces the
// table when it changed; an empty id changes nothing.
void record_peer_contact(const ServerContext& ctx, std::string_view id, std::string_view nickname, std::string_view ip);

// The peer whose id equals the trimmed key; else, in table order, the first
// whose nickname or ip equals it. None for a blank key.
std::optional<PeerInfo> lookup_peer(const Peers& peers, std::string_view key);

// The peer table changed: the hook, or "peers-updated" with the sorted table.
void announce_peers_changed(const ServerContext& ctx);

}  // namespace corvane::server
