#pragma once

// Texts that peers deliver and the recalls of their messages.

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/peer_requests.hpp"

namespace corvane::server {

// POST /api/message.
boost::asio::awaitable<PeerResponse> receive_text_message(ServerContext ctx, PeerRequest& req, IncomingText body);
// POST /api/message/remove.
boost::asio::awaitable<PeerResponse> receive_message_recall(ServerContext ctx, PeerRequest& req, MessageAction body);

// The history record of an incoming text received at `now`.
ChatMessage incoming_text_message(const IncomingText& body, std::int64_t now);

}  // namespace corvane::server
