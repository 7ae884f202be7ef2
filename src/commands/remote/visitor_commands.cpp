#include "commands/remote/remote_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/local_address.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/state/app_state.hpp"
#include "net/client/remote_access_client.hpp"
#include "net/server/remote/preview_proxy.hpp"
#include "records/access.hpp"
#include "records/remote.hpp"
#include "records/trust.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

CommandResult failure(std::string_view key) { return std::unexpected(i18n::translate(key)); }

CommandResult status_failure(std::string_view key, unsigned status) {
  return std::unexpected(i18n::translate_with_params(key, {{"code", net::http_status_text(status)}}));
}

// Sends a request for access (or for a new choice of roots) to the owner;
// the outgoing entry stays only while the owner may still answer it.
asio::awaitable<CommandResult> send_access_request(AppState& state, OutgoingAccessRequest target, bool reselect) {
  const std::string request_id = util::new_uuid_v4();
  const bool admitted = state.remote.outgoing_access_requests.update([&](auto& map) {
    if (map.size() >= kMaxOutgoingAccessRequests) return false;
    map.insert_or_assign(request_id, target);
    return true;
  });
  if (!admitted) co_return failure("backend.commands.notifyPeerFailed");
  const AccessRequestPayload body{.request_id = request_id,
                                  .from = state.self_id,
                                  .from_name = state.settings.nickname(),
                                  .from_ip = util::detect_local_ip(),
                                  .from_port = state.service_port.load(),
                                  .ts = util::now_millis(),
                                  .reselect = reselect};
  std::string host = target.ip;
  std::string path = "/api/access/request";
  std::string text = access_request_payload_to_json(body);
  const auto result = co_await net::remote_post_json(std::move(host), target.port, std::move(path), std::move(text));
  if (!result) {
    state.remote.outgoing_access_requests.erase(request_id);
    co_return std::unexpected(
        i18n::translate_with_params("backend.commands.peerUnreachableDetail", {{"err", result.error().describe()}}));
  }
  if (result->success()) co_return json_null();
  state.remote.outgoing_access_requests.erase(request_id);
  if (result->status == 403) co_return failure("backend.commands.remoteRejected");
  if (result->status == 404) co_return failure("common.peerUnreachable");
  co_return std::unexpected(
      i18n::translate_with_params("backend.commands.peerHttpError", {{"code", std::to_string(result->status)}}));
}

}  // namespace

asio::awaitable<CommandResult> start_remote_access(CommandContext ctx, std::string peer_id) {
  auto& state = *ctx.state;
  const auto peers = state.trust->trusted_peers_sorted();
  const bool trusted = std::any_of(peers.begin(), peers.end(), [&](const TrustedPeer& p) {
    return p.id == peer_id && static_cast<unsigned>(p.level) >= 2;
  });
  if (!trusted) co_return failure("backend.commands.remoteTrustRequired");
  const auto peer = state.peers.find(peer_id);
  if (!peer) co_return failure("common.peerOffline");
  if (peer->port == 0) co_return failure("common.peerPortPending");
  // A named value: g++ 12 mishandles temporaries inside co_await expressions.
  OutgoingAccessRequest target{.peer_id = peer_id, .peer_name = peer->nickname, .ip = peer->ip, .port = peer->port};
  auto result = co_await send_access_request(state, std::move(target), false);
  co_return result;
}

asio::awaitable<CommandResult> request_remote_reselect(CommandContext ctx, std::string peer_id) {
  auto& state = *ctx.state;
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return failure("backend.commands.remoteNotAuthorized");
  OutgoingAccessRequest target{.peer_id = peer_id, .peer_name = grant->peer_name, .ip = grant->ip, .port = grant->port};
  auto result = co_await send_access_request(state, std::move(target), true);
  co_return result;
}

asio::awaitable<CommandResult> stop_remote_access(CommandContext ctx, std::string peer_id) {
  auto& state = *ctx.state;
  if (const auto grant = state.remote.remote_sessions.take(peer_id)) {
    state.remote.cancel_remote_downloads_of(peer_id);
    std::string host = grant->ip;
    std::string target = "/api/access/revoke";
    std::string text = access_revoke_payload_to_json(AccessRevokePayload{.from = state.self_id, .token = grant->token});
    (void)co_await net::remote_post_json(std::move(host), grant->port, std::move(target), std::move(text));
  }
  state.remote.outgoing_access_requests.update(
      [&](auto& map) { std::erase_if(map, [&](const auto& kv) { return kv.second.peer_id == peer_id; }); });
  co_return json_null();
}

asio::awaitable<CommandResult> remote_access_alive(CommandContext ctx, std::string peer_id) {
  auto& state = *ctx.state;
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return failure("backend.commands.remoteNotAuthorized");
  std::string host = grant->ip;
  std::string target = "/api/access/list?token=" + util::percent_encode(grant->token) + "&path=&silent=1";
  const auto result = co_await net::remote_get(std::move(host), grant->port, std::move(target));
  if (!result) co_return failure("common.peerUnreachable");
  if (result->status == 403) {
    (void)state.remote.remove_grant_with_token(peer_id, grant->token);
    co_return std::string("false");
  }
  if (result->success()) co_return std::string("true");
  co_return status_failure("backend.commands.peerResponseError", result->status);
}

asio::awaitable<CommandResult> list_remote_access(CommandContext ctx, std::string peer_id,
                                                  std::optional<std::string> path, std::optional<bool> enter) {
  auto& state = *ctx.state;
  const auto grant = state.remote.remote_sessions.find(peer_id);
  if (!grant) co_return failure("backend.commands.remoteNotAuthorized");
  const std::string asked = path.value_or("");
  std::string target =
      "/api/access/list?token=" + util::percent_encode(grant->token) + "&path=" + util::percent_encode(asked);
  if (enter.value_or(false)) target += "&enter=1";
  std::string host = grant->ip;
  const auto result = co_await net::remote_get(std::move(host), grant->port, std::move(target));
  if (!result) {
    if (result.error().stage == net::HttpStage::Receive && !result.error().timed_out) {
      co_return failure("backend.commands.readPeerDirFailed");
    }
    co_return failure("common.peerUnreachable");
  }
  if (result->status == 403) {
    (void)state.remote.remove_grant_with_token(peer_id, grant->token);
    co_return failure("common.accessRevoked");
  }
  if (!result->success()) co_return status_failure("backend.commands.peerResponseError", result->status);
  // A listing is long; it is repaired in a copy only when it needs it.
  std::string repaired;
  std::string_view body = result->body;
  if (!util::is_valid_utf8(body)) {
    repaired = util::lossy_utf8(body);
    body = repaired;
  }
  auto listing = read_remote_listing(body, asked);
  if (!listing) co_return failure("backend.commands.parsePeerDirFailed");
  co_return remote_listing_to_json(*listing);
}

CommandResult remote_access_preview_url(const AppState& state, const std::string& peer_id, const std::string& path) {
  if (!state.remote.remote_sessions.find(peer_id)) return failure("backend.commands.remoteNotAuthorized");
  std::string url = server::remote_preview_url(state.service_port.load(), peer_id, path, state.remote.preview_secret);
  std::string out;
  json::append_string(out, url);
  return out;
}

}  // namespace corvane::commands
