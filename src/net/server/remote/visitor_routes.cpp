/*
 * Takes in the owner's decisions about this device's access and watches over the grants that
 * follow. An approval counts only if it matches an outgoing request; it stores a grant under the
 * owner's id and starts a detached coroutine that probes the owner until the grant is gone. Ended
 * notices and failed probes remove a grant by its token, so a late one for an old token leaves a
 * newer grant alone. A claim in the shared state keeps the watch to one per owner.
 */
#include "net/server/remote/visitor_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/percent.hpp"
#include "common/util/secrets.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/remote_access/activity.hpp"
#include "core/state/app_state.hpp"
#include "net/client/remote_access_client.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

// Both outcomes are HTTP 200. Without a message the key is left out altogether, as in {"ok":true}.
PeerResponse answer(bool ok, std::optional<std::string> message = std::nullopt) {
  std::string out = ok ? R"({"ok":true)" : R"({"ok":false)";
  if (message) {
    out += R"(,"message":)";
    json::append_string(out, *message);
  }
  out += "}";
  return json_response(http::status::ok, std::move(out));
}

// Probes until the grant is gone; ends it only for the token it probed.
asio::awaitable<void> probe_grant(ServerContext& ctx, const std::string& owner) {
  // ctx and owner are references used across suspensions. They stay valid because watch_grant
  // holds both in its own frame while it awaits this coroutine.
  auto& remote = ctx.state->remote;
  asio::steady_timer timer(ctx.app->runtime());
  for (;;) {
    // The wait comes first, so a new grant is not probed at once but after one interval.
    timer.expires_after(kGrantProbeInterval);
    co_await timer.async_wait(asio::use_awaitable);
    // Looked up again in each round, so a renewed grant is probed with its own token and address.
    const auto grant = remote.remote_sessions.find(owner);
    if (!grant) co_return;
    std::string host = grant->ip;
    std::string target = grant_probe_target(grant->token);
    const std::chrono::milliseconds limit = kGrantProbeTimeout;
    const auto result = co_await net::remote_get(std::move(host), grant->port, std::move(target), limit);
    std::string_view reason;
    if (!result) {
      // One failed probe is not enough: while the owner is still in the peer table, the next round
      // tries again.
      if (ctx.state->peers.find(owner)) continue;
      reason = "backend.server.peerWentOffline";
    } else if (result->status == 403) {
      reason = "backend.server.peerRevokedAccess";
    } else {
      // Any other answer, a 200 as much as a 500, leaves the grant in place.
      continue;
    }
    // A newer grant that arrived meanwhile stays, and is probed next.
    if (auto removed = remote.remove_grant_with_token(owner, grant->token)) {
      remote_access::emit_access_state(*ctx.app, owner, removed->peer_name, "revoked", {}, i18n::translate(reason));
    }
  }
}

// Takes its arguments by value, because it runs detached and outlives the call that started it.
asio::awaitable<void> watch_grant(ServerContext ctx, std::string owner) {
  auto& remote = ctx.state->remote;
  for (;;) {
    co_await probe_grant(ctx, owner);
    remote.release_watchdog(owner);
    // A grant stored between the last look and the release found the claim
    // still taken; it is watched from here.
    if (!remote.remote_sessions.find(owner) || !remote.claim_watchdog(owner)) break;
  }
}

}  // namespace

// The empty path asks for the list of roots, so the probe needs to know no folder.
std::string grant_probe_target(std::string_view token) {
  return "/api/access/list?token=" + util::percent_encode(token) + "&path=&silent=1";
}

void start_grant_watchdog(ServerContext ctx, std::string owner) {
  if (!ctx.state->remote.claim_watchdog(owner)) return;
  // Fetched before the spawn, since ctx is moved in that call and the order in which arguments are
  // evaluated is not fixed.
  auto ex = ctx.app->runtime();
  asio::co_spawn(ex, watch_grant(std::move(ctx), std::move(owner)), asio::detached);
}

asio::awaitable<PeerResponse> receive_access_response(ServerContext ctx, PeerRequest& /*req*/,
                                                      AccessRespondPayload body) {
  auto& remote = ctx.state->remote;
  // The request is taken out in the step that matches it, so it can be answered only once. An
  // answer from another peer leaves it waiting.
  const auto entry = remote.outgoing_access_requests.update([&](auto& map) -> std::optional<OutgoingAccessRequest> {
    auto it = map.find(body.request_id);
    if (it == map.end() || it->second.peer_id != body.from) return std::nullopt;
    std::optional<OutgoingAccessRequest> e(std::move(it->second));
    map.erase(it);
    return e;
  });
  if (!entry) co_return answer(false, i18n::translate("backend.commands.accessRequestExpired"));
  const std::string& owner = entry->peer_id;

  if (!body.approved) {
    // A denial also drops a grant still held from this owner; its watchdog then stops at its next
    // look.
    remote.remote_sessions.erase(owner);
    remote_access::emit_access_state(*ctx.app, owner, entry->peer_name, "denied", {},
                                     i18n::translate("backend.server.remoteRequestRejected"));
    co_return answer(true);
  }
  if (util::is_blank(body.token) || body.roots.empty()) {
    std::string text = i18n::translate("backend.server.authIncomplete");
    remote_access::emit_access_state(*ctx.app, owner, entry->peer_name, "denied", {}, text);
    co_return answer(false, text);
  }
  const std::string name = util::is_blank(entry->peer_name) ? body.from_name : entry->peer_name;
  // Address and port come from the request this device sent, not from the answer's body.
  remote.remote_sessions.put(owner,
                             RemoteGrant{.peer_name = name, .ip = entry->ip, .token = body.token, .port = entry->port});
  // Must follow the put. If an ending watch still holds the claim, this start does nothing, but
  // that watch looks for a grant once more after its release and finds this one.
  start_grant_watchdog(ctx, owner);
  remote_access::emit_access_state(*ctx.app, owner, name, "granted", body.roots, std::nullopt);
  co_return answer(true);
}

asio::awaitable<PeerResponse> receive_access_ended(ServerContext ctx, PeerRequest& /*req*/, AccessEndedPayload body) {
  // Without a matching id and token nothing is removed or announced, and the owner still gets ok.
  if (auto removed = ctx.state->remote.remove_grant_with_token(body.from, body.token)) {
    remote_access::emit_access_state(*ctx.app, body.from, removed->peer_name, "revoked", {},
                                     i18n::translate("backend.server.remoteDisconnectedByPeer"));
  }
  co_return ok_response();
}

}  // namespace corvane::server
