#include "net/server/trust/trust_routes.hpp"

#include <mutex>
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

// Where the peer table heard the device; none when it does not know it.
std::optional<std::string> table_address(AppState& state, const std::string& id) {
  std::lock_guard lock(state.peers.mutex);
  auto it = state.peers.value.find(id);
  if (it == state.peers.value.end()) return std::nullopt;
  return std::string(util::trim_white_space(it->second.ip));
}

}  // namespace

void admit_trust_request(AppState& state, TrustRequestPayload request, std::int64_t now) {
  std::lock_guard lock(state.pending_trust_requests.mutex);
  auto& table = state.pending_trust_requests.value;
  // A request stamped in the future (the clock was set back) stays.
  std::erase_if(table, [&](const auto& entry) { return now - entry.second.ts >= kTrustRequestLifetimeMs; });
  std::erase_if(table, [&](const auto& entry) { return entry.second.from == request.from; });
  request.ts = now;
  std::string key = request.request_id;
  table.insert_or_assign(std::move(key), std::move(request));
}

asio::awaitable<PeerResponse> receive_trust_request(ServerContext ctx, PeerRequest& req, TrustRequestPayload body) {
  if (blank(body.from) || blank(body.request_id) || blank(body.code)) {
    co_return refusal("backend.server.paramsIncomplete");
  }
  const std::string source = address_text(req.client.address());
  record_peer_contact(ctx, body.from, body.from_name, source);

  if (body.from_port != 0) {
    bool port_changed = false;
    {
      std::lock_guard lock(ctx.state->peers.mutex);
      auto it = ctx.state->peers.value.find(body.from);
      // Only the device at the address the table knows may move its port;
      // anyone else naming its id would redirect everything sent to it.
      if (it != ctx.state->peers.value.end() && util::trim_white_space(it->second.ip) == source) {
        it->second.last_seen = util::now_millis();
        if (it->second.port != body.from_port) {
          it->second.port = body.from_port;
          port_changed = true;
        }
      }
    }
    if (port_changed) announce_peers_changed(ctx);
  }

  TrustRequestEvent event{.request_id = body.request_id,
                          .code = body.code,
                          .from = body.from,
                          .from_name = body.from_name,
                          .from_ip = source};
  body.from_ip = source;
  admit_trust_request(*ctx.state, std::move(body), util::now_millis());

  ctx.app->events().emit("trust-request", trust_request_event_to_json(event));
  if (ctx.hooks && ctx.hooks->request_attention) ctx.hooks->request_attention();
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_response(ServerContext ctx, PeerRequest& /*req*/,
                                                     TrustRespondPayload body) {
  std::optional<OutgoingPairing> pairing;
  {
    std::lock_guard lock(ctx.state->outgoing_pairing.mutex);
    auto& slot = ctx.state->outgoing_pairing.value;
    if (slot && slot->request_id == body.request_id && slot->peer_id == body.from) {
      pairing = std::move(slot);
      slot.reset();
    }
  }
  if (!pairing) co_return refusal("backend.commands.pairExpired");

  if (body.approved) {
    ctx.state->trust->set_peer_trust(body.from, body.from_name, TrustLevel::Paired);
    // A revocation still waiting for this device would undo the new pairing.
    ctx.state->remove_pending_trust_revocation(body.from);
  }
  ctx.app->events().emit("trust-result", trust_result_event_to_json(TrustResultEvent{.request_id = body.request_id,
                                                                                     .peer_id = pairing->peer_id,
                                                                                     .peer_name = pairing->peer_name,
                                                                                     .approved = body.approved}));
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_cancel(ServerContext ctx, PeerRequest& /*req*/, TrustCancelPayload body) {
  bool removed = false;
  {
    std::lock_guard lock(ctx.state->pending_trust_requests.mutex);
    auto& table = ctx.state->pending_trust_requests.value;
    auto it = table.find(body.request_id);
    if (it != table.end() && it->second.from == body.from) {
      table.erase(it);
      removed = true;
    }
  }
  if (removed) ctx.app->events().emit("trust-cancel", json_string(body.request_id));
  co_return ok_response();
}

asio::awaitable<PeerResponse> receive_trust_revoke(ServerContext ctx, PeerRequest& req, TrustRevokePayload body) {
  const std::string id(util::trim_white_space(body.from));
  if (id.empty()) co_return json_response(http::status::ok, R"({"ok":false})");

  // Anyone can name a device id; only the device where the table heard it
  // may take its trust back. A refused genuine sender keeps the revocation
  // queued and delivers it once this device has heard it.
  const auto known_at = table_address(*ctx.state, id);
  if (!known_at || *known_at != address_text(req.client.address())) {
    co_return empty_response(http::status::forbidden);
  }

  std::string name(util::trim_white_space(body.from_name));
  if (name.empty()) name = id;
  ctx.state->trust->set_peer_trust(id, "", TrustLevel::None);
  ctx.state->remove_pending_trust_revocation(id);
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
