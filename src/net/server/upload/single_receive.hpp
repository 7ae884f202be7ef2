#pragma once

// POST /api/upload: a file in one request, its bytes streamed into a
// partial file in the sender's folder and moved to its final name once
// exactly the declared size has arrived.

#include <boost/asio/awaitable.hpp>

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

// A streaming route; every answer is JSON: 200 {"ok":true,"path":P} or
// 500 {"error":T,"ok":false}.
boost::asio::awaitable<PeerResponse> receive_single_upload(ServerContext ctx, PeerRequest& req);

}  // namespace corvane::server
