#pragma once

// The transfer-control routes: the other device of a transfer pauses,
// resumes, cancels or retries it. On the sending device they steer the
// outgoing message and its upload task; on the receiving device a cancel
// drops what arrived of the file and marks the incoming message failed, so
// that both histories tell the same story.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "net/server/router.hpp"
#include "records/peer_requests.hpp"

namespace corvane::server {

// POST /api/upload/pause: always {"ok":true}.
boost::asio::awaitable<PeerResponse> handle_upload_pause(ServerContext ctx, PeerRequest& req, TransferPause body);
// POST /api/upload/cancel: always {"ok":true}.
boost::asio::awaitable<PeerResponse> handle_upload_cancel(ServerContext ctx, PeerRequest& req, MessageAction body);
// POST /api/upload/retry: {"ok":true}, or a status with a translated text.
boost::asio::awaitable<PeerResponse> handle_upload_retry(ServerContext ctx, PeerRequest& req, MessageAction body);

// The three routes above, for the peer route table.
std::vector<Route> transfer_control_routes();

}  // namespace corvane::server
