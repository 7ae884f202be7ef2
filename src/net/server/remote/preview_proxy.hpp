#pragma once

// GET /api/remote-preview: the visitor's own front end shows a file of an
// owner without ever seeing the token. Only loopback callers that name this
// service as Host and present the process's preview secret are served; the
// owner's preview answer streams through, ranges included.

#include <string>
#include <string_view>

#include "net/server/router.hpp"

namespace corvane::server {

boost::asio::awaitable<PeerResponse> proxy_remote_preview(ServerContext ctx, PeerRequest& req);

// http://127.0.0.1:PORT/api/remote-preview?peer=…&path=…&key=SECRET
std::string remote_preview_url(std::uint16_t port, std::string_view peer, std::string_view path,
                               std::string_view secret);

}  // namespace corvane::server
