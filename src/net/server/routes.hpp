#pragma once

#include <vector>

#include "net/server/router.hpp"

namespace corvane::server {

// The routes of the peer HTTP service, in registration order.
std::vector<Route> peer_routes();
Router build_peer_router();

}  // namespace corvane::server
