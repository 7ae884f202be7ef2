#pragma once

// The receive routes of the upload family, for the route table of the peer
// HTTP service.

#include <vector>

#include "net/server/router.hpp"

namespace corvane::server {

// POST /api/upload, /api/upload/check, /init, /chunk, /complete, /abort.
// The file routes stream their bodies to disk.
std::vector<Route> upload_receive_routes();

}  // namespace corvane::server
