#pragma once

// The serving task of the peer HTTP service: accepts connections on the
// listener that start_app bound and runs the route table on them.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/server/router.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

// Every request head must be complete this long after its first byte was
// awaited: a real head is one packet, even on a slow Wi-Fi.
inline constexpr std::chrono::seconds kHeaderDeadline{10};
// A kept-alive connection that sends no next request within this is closed;
// peers open one connection per request anyway.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
// A body must bring kMinBodyBytesPerWindow, or its rest, within every
// window of this much waiting: a trickle cannot hold a connection.
inline constexpr std::chrono::seconds kBodyRateWindow{30};
// 1 KiB/s over the window, far below any real transfer.
inline constexpr std::uint64_t kMinBodyBytesPerWindow = 30 * 1024;
// A body whose sender is paused (a file sent in one request) goes silent
// once it has begun; that silence is bounded on its own, so a sender that
// vanished while paused does not keep the connection for good.
inline constexpr std::chrono::minutes kPausedBodySilence{10};
// Longest stall of a client taking an answer before the connection is dropped.
inline constexpr std::chrono::seconds kWriteIdleTimeout{60};
// Connections served at once; more wait in the listen queue, so a flood
// cannot use up the descriptors that transfers need.
inline constexpr std::size_t kMaxConnections = 256;
// Connections of one client address at once, so that one host cannot take
// every slot; a peer needs a handful (four uploads, texts, controls).
inline constexpr std::size_t kMaxConnectionsPerAddress = 32;
// Silence after which TCP asks an idle client whether it is still there,
// the pause between such probes and how many may go unanswered: a client
// that vanished without closing is noticed within about a minute.
inline constexpr std::chrono::seconds kKeepAliveProbeIdle{30};
inline constexpr std::chrono::seconds kKeepAliveProbeInterval{10};
inline constexpr int kKeepAliveProbeCount = 3;
// Request heads carry encoded file names and metadata, but never this much.
inline constexpr std::uint32_t kMaxHeaderBytes = 32 * 1024;

// The limits above, as one serving task applies them; tests shrink them.
struct ServerLimits {
  std::chrono::milliseconds header_deadline = kHeaderDeadline;
  std::chrono::milliseconds keep_alive_idle = kKeepAliveIdle;
  std::chrono::milliseconds body_window = kBodyRateWindow;
  std::uint64_t body_window_bytes = kMinBodyBytesPerWindow;
  std::chrono::milliseconds paused_body_silence = kPausedBodySilence;
  std::chrono::milliseconds write_idle = kWriteIdleTimeout;
  std::size_t max_connections = kMaxConnections;
  std::size_t max_per_address = kMaxConnectionsPerAddress;
};

// What a serving task holds, readable while it runs.
struct ServingLoad {
  // Connections accepted and not yet closed.
  std::atomic<std::size_t> open_connections{0};
};

// Serves the peer routes on `acceptor` (bound; listening is started here),
// on ctx.app->runtime(). Returns at once; serving runs until the process
// ends, or ends with one line on standard error when accepting fails.
void serve_peer_http(ServerContext ctx, boost::asio::ip::tcp::acceptor acceptor);

// The same over another route table and, for tests, other limits.
std::shared_ptr<const ServingLoad> serve_routes(ServerContext ctx, boost::asio::ip::tcp::acceptor acceptor,
                                                Router router, ServerLimits limits = {});

}  // namespace corvane::server
