/*
 * Lets a script send a text or a file through this device. Both handlers look up the peer, check
 * the body and pass the work to a hook in the server context, then answer with the record the hook
 * returns. Bad input is refused before a hook is called, so it leaves no record behind.
 */
#include "net/server/local_send_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/state/app_state.hpp"
#include "net/server/peer_contact.hpp"

namespace corvane::server {

namespace {

PeerResponse peer_not_found(const std::string& to) {
  return text_response(http::status::not_found,
                       i18n::translate_with_params("backend.server.peerNotFound", {{"peer", to}}));
}

}  // namespace

ChatMessage scripted_text_message(const PeerInfo& peer, std::string text, std::int64_t now) {
  ChatMessage m;
  m.id = util::new_uuid_v4();
  m.peer_id = peer.id;
  m.peer_name = peer.nickname;
  m.direction = "out";
  m.kind = "text";
  m.text = std::move(text);
  // Set ahead of the delivery; the script is answered with the record the hook hands back, not
  // this one.
  m.status = MessageStatus::Done;
  m.ts = now;
  m.sender_ts = now;
  return m;
}

boost::asio::awaitable<PeerResponse> handle_local_send_text(ServerContext ctx, PeerRequest&, SendRequest body) {
  const auto peer = lookup_peer(ctx.state->peers, body.to);
  if (!peer) co_return peer_not_found(body.to);
  // A missing text counts as an empty one and gets the same 400 answer.
  std::string text = body.text.value_or(std::string());
  if (util::trim_white_space(text).empty()) {
    co_return text_response(http::status::bad_request, i18n::translate("backend.server.textRequired"));
  }
  // The peer is known but its port is not yet, hence 502 here and not the 404 of an unknown peer.
  if (peer->port == 0) {
    co_return text_response(http::status::bad_gateway, i18n::translate("common.peerPortPending"));
  }
  // Calling an empty std::function would throw, so an unset hook is answered with 500.
  if (!ctx.hooks->send_text) co_return empty_response(http::status::internal_server_error);
  auto sent = co_await ctx.hooks->send_text(scripted_text_message(*peer, std::move(text), util::now_millis()), *peer);
  if (!sent) co_return text_response(http::status::bad_gateway, std::move(sent.error()));
  co_return json_value_response(chat_message_to_value(*sent));
}

boost::asio::awaitable<PeerResponse> handle_local_send_file(ServerContext ctx, PeerRequest&, SendRequest body) {
  const auto peer = lookup_peer(ctx.state->peers, body.to);
  if (!peer) co_return peer_not_found(body.to);
  if (!body.path) co_return text_response(http::status::bad_request, i18n::translate("backend.server.pathRequired"));
  if (!ctx.hooks->send_file) co_return empty_response(http::status::internal_server_error);
  // Not awaited, unlike the text hook: the answer carries the record as it stands when the call
  // returns.
  auto sent = ctx.hooks->send_file(*peer, std::move(*body.path));
  if (!sent) co_return text_response(http::status::bad_request, std::move(sent.error()));
  co_return json_value_response(chat_message_to_value(*sent));
}

}  // namespace corvane::server
