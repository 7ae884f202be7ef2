/*
 * Answers the read-only requests from the current state, without changing it. Each handler builds
 * its document anew for each request, so a changed nickname or peer list shows in the next answer.
 * The request itself is ignored throughout.
 */
#include "net/server/info_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "net/server/peer_contact.hpp"

namespace corvane::server {

boost::asio::awaitable<PeerResponse> serve_api_index(ServerContext ctx, PeerRequest&) {
  const SelfInfo self = ctx.state->build_self_info();
  nlohmann::json doc = {
      {"api",
       {{"devices", "GET /api/devices"},
        {"health", "GET /api/health"},
        {"info", "GET /api/info"},
        {"sendFile", "POST /api/send/file  body: { to, path }"},
        {"sendText", "POST /api/send/text  body: { to, text }"}}},
      {"app", kAppTag},
      {"httpPort", self.http_port},
      {"id", self.id},
      {"name", i18n::translate("app.name")},
      {"nickname", self.nickname},
      {"version", kAppVersion},
  };
  // Goes through the replacing writer, so a nickname with broken UTF-8 can't make the answer
  // throw.
  co_return json_value_response(doc);
}

// Touches no state, so it shows only that the server still runs handlers.
boost::asio::awaitable<PeerResponse> serve_health(ServerContext, PeerRequest&) { co_return ok_response(); }

boost::asio::awaitable<PeerResponse> serve_self_info(ServerContext ctx, PeerRequest&) {
  co_return json_response(http::status::ok, self_info_to_json(ctx.state->build_self_info()));
}

boost::asio::awaitable<PeerResponse> serve_device_list(ServerContext ctx, PeerRequest&) {
  co_return json_value_response(peer_info_list_to_value(ctx.state->peers.sorted_by_nickname()));
}

}  // namespace corvane::server
