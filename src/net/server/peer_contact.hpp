#pragma once

// The peer-table bookkeeping of incoming requests: the sender is noted as a
// peer, and the local scripting routes find a peer by id, nickname or address.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/state/peers.hpp"
#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/discovery.hpp"

namespace corvane::server {

// Entries a request may add while the table holds this many: anyone can name
// new ids, and discovery has its own cap of the same size.
inline constexpr std::size_t kMaxContactTable = 1024;
// Entries at one address a request may add to: a host runs an instance or a
// few, and one host's forged ids must not crowd the table.
inline constexpr std::size_t kMaxContactsPerAddress = 8;

// Notes the sender of a request. An unknown id is added with port 0 and
// platform "windows" (unless a cap above is reached); a known one gets
// lastSeen refreshed and, when it differs, the new nickname without
// bidirectional controls (its ip, port and platform stay). Announces the
// table when it changed; an empty id changes nothing.
void record_peer_contact(const ServerContext& ctx, std::string_view id, std::string_view nickname, std::string_view ip);

// The peer whose id equals the trimmed key; else, in table order, the first
// whose nickname or ip equals it. None for a blank key.
std::optional<PeerInfo> lookup_peer(const Peers& peers, std::string_view key);

// Whether a request came from the address where the peer table knows the
// device `id`: anyone can name an id, only that device sends from there.
bool from_known_address(const Peers& peers, std::string_view id, const tcp::endpoint& client);

// A request of the device `id` named its service port: the entry takes it
// (and a fresh lastSeen) only when the request came from the address the
// table knows for that device, since anyone else naming its id would
// redirect everything sent to it. Announces the table when the port moved.
void note_peer_port(const ServerContext& ctx, std::string_view id, std::uint16_t port, std::string_view source);

// The peer table changed: the hook, or "peers-updated" with the sorted table.
void announce_peers_changed(const ServerContext& ctx);

}  // namespace corvane::server
