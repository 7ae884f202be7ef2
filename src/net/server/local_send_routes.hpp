#pragma once

// Sending through this device from a script on the same machine. The router
// lets only such callers through (Callers::LocalScript).

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/peer_requests.hpp"

namespace corvane::server {

// POST /api/send/text.
boost::asio::awaitable<PeerResponse> handle_local_send_text(ServerContext ctx, PeerRequest& req, SendRequest body);
// POST /api/send/file.
boost::asio::awaitable<PeerResponse> handle_local_send_file(ServerContext ctx, PeerRequest& req, SendRequest body);

// The outgoing text record of a scripted send, made at `now`.
ChatMessage scripted_text_message(const PeerInfo& peer, std::string text, std::int64_t now);

}  // namespace corvane::server
