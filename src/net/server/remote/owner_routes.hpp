#pragma once

// The owner's peer routes of remote access: the access request, the
// listing of the shared roots, the visitor's revoke and the cancel of a
// download (which also reaches a visitor from its owner).

#include <cstddef>
#include <vector>

#include "net/server/router.hpp"
#include "records/access.hpp"
#include "records/remote.hpp"

namespace corvane::server {

// Unanswered requests this old are swept when the next one arrives.
inline constexpr std::int64_t kAccessRequestLifetimeMs = 300'000;

boost::asio::awaitable<PeerResponse> receive_access_request(ServerContext ctx, PeerRequest& req,
                                                            AccessRequestPayload body);
// Keeps the leading entries of `listing` whose JSON answer stays within
// `limit` bytes; answers how many it left out.
std::size_t fit_listing(RemoteListing& listing, std::size_t limit);

boost::asio::awaitable<PeerResponse> serve_shared_listing(ServerContext ctx, PeerRequest& req);
boost::asio::awaitable<PeerResponse> receive_access_revoke(ServerContext ctx, PeerRequest& req,
                                                           AccessRevokePayload body);
boost::asio::awaitable<PeerResponse> receive_download_cancel(ServerContext ctx, PeerRequest& req,
                                                             AccessDownloadCancelPayload body);

// Every route of remote access, both sides, for the peer route table.
std::vector<Route> remote_access_routes();

}  // namespace corvane::server
