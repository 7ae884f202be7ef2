#pragma once

// Texts that peers deliver and the recalls of their messages.

#include <cstdint>

#include "net/sender/send_text.hpp"
#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/peer_requests.hpp"

namespace corvane::server {

// The body of a delivered text. The longest text a peer sends inline is a
// rich one of kRichTextLimit characters, each at most 4 bytes of UTF-8 (a
// longer one goes as a file); the record's other fields are small.
inline constexpr std::uint64_t kMaxTextBody = 4 * std::uint64_t{sender::kRichTextLimit} + 64 * 1024;

// POST /api/message.
boost::asio::awaitable<PeerResponse> receive_text_message(ServerContext ctx, PeerRequest& req, IncomingText body);
// POST /api/message/remove.
boost::asio::awaitable<PeerResponse> receive_message_recall(ServerContext ctx, PeerRequest& req, MessageAction body);

// The history record of an incoming text received at `now`.
ChatMessage incoming_text_message(const IncomingText& body, std::int64_t now);

}  // namespace corvane::server
