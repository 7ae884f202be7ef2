#pragma once

// The visitor's peer routes of remote access: the owner's answer to a
// request and its notice that it ended a session; and the grant watchdog
// each stored grant starts.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "net/server/router.hpp"
#include "records/access.hpp"

namespace corvane::server {

// A grant is probed this often, each probe bounded as a whole.
inline constexpr std::chrono::seconds kGrantProbeInterval{4};
inline constexpr std::chrono::seconds kGrantProbeTimeout{5};

boost::asio::awaitable<PeerResponse> receive_access_response(ServerContext ctx, PeerRequest& req,
                                                             AccessRespondPayload body);
boost::asio::awaitable<PeerResponse> receive_access_ended(ServerContext ctx, PeerRequest& req, AccessEndedPayload body);

// Probes the grant of `owner` until it is gone; ends it on a 403 to its own
// token, or when the owner is unreachable and has left the peer table.
// One runs per owner; a second start while one runs does nothing.
void start_grant_watchdog(ServerContext ctx, std::string owner);

// "/api/access/list?token=…&path=&silent=1"
std::string grant_probe_target(std::string_view token);

}  // namespace corvane::server
