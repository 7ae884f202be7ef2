#pragma once

// The stalled-receive watchdog: chunked receives whose chunks stopped
// coming become paused, interrupted transfers; sessions of cancelled ids
// are cleared away.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/server/server_context.hpp"

namespace corvane::server {

inline constexpr std::chrono::seconds kStallCheckPeriod{5};
// A session stalls when more than this has passed since its last chunk.
inline constexpr std::int64_t kStallLimitMs = 15000;

// One scan at `now_ms` (Unix milliseconds); the number of sessions marked.
// A session a writer is busy with (a chunk streaming in) is left for the
// next scan.
boost::asio::awaitable<std::size_t> scan_stalled_receives(ServerContext ctx, std::int64_t now_ms);

// Scans at once and then every kStallCheckPeriod, for the life of the
// process.
boost::asio::awaitable<void> watch_stalled_receives(ServerContext ctx);

// Starts watch_stalled_receives on the runtime and returns.
void start_stalled_receive_watchdog(ServerContext ctx);

}  // namespace corvane::server
