/*
 * Takes in texts and recalls from peers. Both handlers check the sender before they note the
 * contact or change the history, then emit events for the interface and answer once the change is
 * durable. A text is stored by its id, so a resend updates the record it made before.
 */
#include "net/server/message_routes.hpp"

#include <algorithm>

#include "common/json/writer.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/history/history_commit.hpp"
#include "core/state/app_state.hpp"
#include "net/server/incoming_id.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/signed_requests.hpp"

namespace corvane::server {

namespace {

std::string json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

}  // namespace

ChatMessage incoming_text_message(const IncomingText& body, std::int64_t now) {
  ChatMessage m;
  // A sender that gives no id gets a fresh one, and its resend then can't be matched to the first.
  m.id = body.id.empty() ? util::new_uuid_v4() : body.id;
  m.peer_id = body.from;
  m.peer_name = util::without_bidi_controls(body.from_name);
  m.direction = "in";
  m.kind = "text";
  m.text = body.text;
  m.status = MessageStatus::Done;
  m.ts = now;
  // A time of 0 or below counts as not given, and the time of receipt stands in.
  m.sender_ts = body.ts >= 1 ? body.ts : now;
  m.rich = body.rich;
  return m;
}

boost::asio::awaitable<PeerResponse> receive_text_message(ServerContext ctx, PeerRequest& req, IncomingText body) {
  ChatMessage message = incoming_text_message(body, util::now_millis());
  // Checked before anything is written: a taken id changes neither the history nor the peer's
  // contact.
  if (incoming_id_use(*ctx.state->history, message) == IncomingId::Taken) co_return id_taken_response();
  if (sender_unproven(ctx, req, body.from)) co_return unproven_sender_response();
  // The connection's address, not the one the body claims, is the peer's.
  record_peer_contact(ctx, body.from, body.from_name, address_text(req.client.address()));
  const auto stored = ctx.state->history->upsert_history_message(message);
  ctx.app->events().emit("chat-message", chat_message_to_json(stored));
  if (ctx.hooks->request_attention) ctx.hooks->request_attention();
  // The peer counts the text as delivered once it has its answer.
  co_await history_changes_durable(*ctx.state->history);
  co_return ok_response();
}

boost::asio::awaitable<PeerResponse> receive_message_recall(ServerContext ctx, PeerRequest& req, MessageAction body) {
  if (sender_unproven(ctx, req, body.from)) co_return unproven_sender_response();
  record_peer_contact(ctx, body.from, body.from_name, address_text(req.client.address()));
  auto& history = *ctx.state->history;
  std::optional<std::string> batch_id;
  if (const auto m = history.find(body.id)) {
    // A peer takes back only messages of its own conversation.
    if (m->peer_id != body.from) co_return ok_response();
    // Kept now, because the record is gone by the time the batch is checked.
    batch_id = m->batch_id;
  }
  history.remove_history_message(body.id);
  // Also sent when no record was found, so a repeated recall gets the same answer as the first.
  ctx.app->events().emit("message-removed", json_string(body.id));
  // For a batch of three, the first two recalls leave members behind; only the third reports the
  // batch as removed.
  if (batch_id && !history.has_batch(*batch_id)) ctx.app->events().emit("batch-removed", json_string(*batch_id));
  co_await history_changes_durable(history);
  co_return ok_response();
}

}  // namespace corvane::server
