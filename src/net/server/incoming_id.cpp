#include "net/server/incoming_id.hpp"

namespace corvane::server {

bool same_incoming_message(const ChatMessage& stored, const ChatMessage& incoming) {
  if (stored.direction != "in" || stored.peer_id != incoming.peer_id || stored.kind != incoming.kind) return false;
  // A resent text carries the text it had; a file's bytes come again anyway.
  return stored.kind != "text" || stored.text == incoming.text;
}

IncomingId incoming_id_use(const HistoryStore& history, const ChatMessage& incoming) {
  const auto stored = history.find(incoming.id);
  if (!stored) return IncomingId::Free;
  return same_incoming_message(*stored, incoming) ? IncomingId::Resend : IncomingId::Taken;
}

PeerResponse id_taken_response() { return text_response(http::status::conflict, "message id already in use"); }

}  // namespace corvane::server
