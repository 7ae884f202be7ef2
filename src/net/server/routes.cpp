#include "net/server/routes.hpp"

#include "net/server/info_routes.hpp"
#include "net/server/local_send_routes.hpp"
#include "net/server/message_routes.hpp"
#include "net/server/share_route.hpp"

namespace corvane::server {

// One line per route. JSON bodies go through json_route<Record, handler>;
// a handler that reads its body as a stream takes BodyMode::Stream. Only
// the share route answers web pages.
std::vector<Route> peer_routes() {
  using http::verb;
  return {
      {verb::get, "/", serve_api_index},
      {verb::get, "/api/health", serve_health},
      {verb::get, "/api/info", serve_self_info},
      {verb::get, "/api/devices", serve_device_list},
      {verb::post, "/api/send/text", json_route<SendRequest, handle_local_send_text>, Callers::LocalScript},
      {verb::post, "/api/send/file", json_route<SendRequest, handle_local_send_file>, Callers::LocalScript},
      {verb::post, "/api/message", json_route<IncomingText, receive_text_message>, Callers::Any, BodyMode::Whole,
       kMaxTextBody},
      {verb::post, "/api/message/remove", json_route<MessageAction, receive_message_recall>},
      {verb::get, "/api/share/{name}", serve_share_file, Callers::Browser},
  };
}

Router build_peer_router() { return Router(peer_routes()); }

}  // namespace corvane::server
