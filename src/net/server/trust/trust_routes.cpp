#include "net/server/trust/trust_routes.hpp"

#include <optional>

#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/remote_access/end_sessions.hpp"
#include "core/state/app_state.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/signed_requests.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

bool blank(std::string_view s) { return util::trim_white_space(s).empty(); }

// {"message": text, "ok": false}, the key order the peers expect.
PeerResponse refusal(std::string_view key) {
  std::string out = R"({"message":)";
  json::append_string(out, i18n::translate(key));
  out += R"(,"ok":false})";
  return json_response(http::status::ok, std::move(out));
}

std::string json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

}  // namespace

bool admit_trust_request(Pairing& pairing, TrustRequestPayload request, std::int64_t now) {
  return pairing.admit_trust_request(std::move(request), now, kTrustRequestLifetimeMs);
}

asio::awaitable<PeerResponse> receive_trust_request(ServerContext ctx, PeerRequest& req, TrustRequestPayload body) {
  if (blank(body.from) || blank(body.request_id) || blank(body.code)) {
    co_return refusal("backend.server.paramsIncomplete");
  }
  // A paired device asks again only in its own name: anyone else naming it
  // could pair this device with their key.
  if (sender_unproven(ctx, req, body.from)) co_return unproven_sender_response();
  const std::string source = address_text(req.client.address());
  body.from_name = util::without_bidi_controls(body.from_name);
  record_peer_contact(ctx, body.from, body.from_name, source);

  note_peer_port(ctx, body.from, body.from_port, source);

  TrustRequestEvent event{.request_id = body.request_id,
                          .code = body.code,
                          .from = body.from,
                          .from_name = body.from_name,
                          .from_ip = source};
  body.from_ip = source;
  // Kept with the request: approving it pairs with this key.
  body.public_key = read_pairing_key(req.message.body());
  if (!admit_trust_request(ctx.state->pairing, std::move(body), util::now_millis()))
    co_return json_response(http::status::ok, R"({"ok":false})");

  ctx.app->events().emit("trust-request", trust_request_event_to_json(event));
  if (ctx.hooks && ctx.hooks->request_attention) ctx.hooks->request_attention();
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_response(ServerContext ctx, PeerRequest& req, TrustRespondPayload body) {
  // Only the device the request went to answers it; a request id seen on
  // the network proves nothing.
  const auto waiting = ctx.state->pairing.outgoing();
  if (!waiting || util::trim_white_space(waiting->peer_ip) != address_text(req.client.address()))
    co_return refusal("backend.commands.pairExpired");
  if (sender_unproven(ctx, req, body.from)) co_return refusal("backend.commands.pairExpired");
  body.from_name = util::without_bidi_controls(body.from_name);
  const std::optional<OutgoingPairing> pairing = ctx.state->pairing.take_outgoing(body.request_id, body.from);
  if (!pairing) co_return refusal("backend.commands.pairExpired");

  if (body.approved) {
    // The key the answer names is the one this device holds it to from now on.
    ctx.state->trust->set_peer_trust(body.from, body.from_name, TrustLevel::Paired,
                                     read_pairing_key(req.message.body()));
    // A revocation still waiting for this device would undo the new pairing.
    ctx.state->pairing.remove_pending_trust_revocation(body.from);
  }
  ctx.app->events().emit("trust-result", trust_result_event_to_json(TrustResultEvent{.request_id = body.request_id,
                                                                                     .peer_id = pairing->peer_id,
                                                                                     .peer_name = pairing->peer_name,
                                                                                     .approved = body.approved}));
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_cancel(ServerContext ctx, PeerRequest& req, TrustCancelPayload body) {
  // Only from where the request came: anyone else may have seen its id.
  const auto pending = ctx.state->pairing.trust_request(body.request_id);
  if (!pending || pending->from_ip != address_text(req.client.address())) co_return ok_response();
  const bool removed = ctx.state->pairing.cancel_trust_request(body.request_id, body.from);
  if (removed) ctx.app->events().emit("trust-cancel", json_string(body.request_id));
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_revoke(ServerContext ctx, PeerRequest& req, TrustRevokePayload body) {
  const std::string id(util::trim_white_space(body.from));
  if (id.empty()) co_return json_response(http::status::ok, R"({"ok":false})");

  // Anyone can name a device id; only the device where the table heard it
  // may take its trust back. A refused genuine sender keeps the revocation
  // queued and delivers it once this device has heard it.
  if (!from_known_address(ctx.state->peers, id, req.client) || sender_unproven(ctx, req, id))
    co_return empty_response(http::status::forbidden);

  std::string name = util::without_bidi_controls(util::trim_white_space(body.from_name));
  if (name.empty()) name = id;
  ctx.state->trust->set_peer_trust(id, "", TrustLevel::None);
  ctx.state->pairing.remove_pending_trust_revocation(id);
  end_peer_access_sessions(*ctx.app, *ctx.state, id, i18n::translate("backend.server.peerTrustCancelled"));
  ctx.app->events().emit("trust-revoked", peer_ref_to_json(PeerRef{.peer_id = id, .peer_name = name}));
  co_return ok_response();
}

std::vector<Route> trust_routes() {
  using http::verb;
  return {
      {verb::post, "/api/trust/request", json_route<TrustRequestPayload, receive_trust_request>},
      {verb::post, "/api/trust/respond", json_route<TrustRespondPayload, receive_trust_response>},
      {verb::post, "/api/trust/cancel", json_route<TrustCancelPayload, receive_trust_cancel>},
      {verb::post, "/api/trust/revoke", json_route<TrustRevokePayload, receive_trust_revoke>},
  };
}

}  // namespace corvane::server
