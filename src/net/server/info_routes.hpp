#pragma once

// The read-only routes: the description document, liveness, this device's
// information and the peers it has heard.

#include <string_view>

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

inline constexpr std::string_view kAppTag = "corvane";
inline constexpr std::string_view kAppVersion = "0.1.169";

boost::asio::awaitable<PeerResponse> serve_api_index(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> serve_health(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> serve_self_info(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> serve_device_list(ServerContext ctx, PeerRequest& req);

}  // namespace corvane::server
