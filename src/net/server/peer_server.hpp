#pragma once

// The serving task of the peer HTTP service: accepts connections on the
// listener that start_app bound and runs the route table on them.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>

#include "net/server/router.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

// Time from the start of a connection, or from the end of its previous
// answer, to the end of the next request head: idle and slow clients leave.
inline constexpr std::chrono::seconds kHeaderTimeout{30};
// Longest silence inside a request body, as long as senders wait for answers.
inline constexpr std::chrono::seconds kBodyIdleTimeout{60};
// Longest stall of a client taking an answer before the connection is dropped.
inline constexpr std::chrono::seconds kWriteIdleTimeout{60};
// Connections served at once; more wait in the listen queue, so a flood
// cannot use up the descriptors that transfers need.
inline constexpr std::size_t kMaxConnections = 256;
// Request heads carry encoded file names and metadata, but never this much.
inline constexpr std::uint32_t kMaxHeaderBytes = 32 * 1024;

// Serves the peer routes on `acceptor` (bound; listening is started here),
// on ctx.app->runtime(). Returns at once; serving runs until the process
// ends, or ends with one line on standard error when accepting fails.
void serve_peer_http(ServerContext ctx, boost::asio::ip::tcp::acceptor acceptor);

// The same over another route table.
void serve_routes(ServerContext ctx, boost::asio::ip::tcp::acceptor acceptor, Router router);

}  // namespace corvane::server
