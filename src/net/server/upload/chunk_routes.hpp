#pragma once

// Handlers of the chunked receive: /api/upload/init, /chunk, /complete,
// /abort and /check.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/peer_requests.hpp"
#include "records/upload.hpp"

namespace corvane::server {

// A chunk may be streamed this long at most; the whole-body limit of the
// route table, which chunks of peers have always been held to.
inline constexpr std::uint64_t kMaxChunkBytes = 64ull * 1024 * 1024;

boost::asio::awaitable<PeerResponse> handle_upload_init(ServerContext ctx, PeerRequest& req, UploadMeta meta);
// A streaming route: the body goes to the partial file piece by piece.
boost::asio::awaitable<PeerResponse> handle_upload_chunk(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> handle_upload_complete(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> handle_upload_abort(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> handle_upload_check(ServerContext ctx, PeerRequest& req, UploadCheckRequest body);

}  // namespace corvane::server
