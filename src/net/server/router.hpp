#pragma once

// The route table of the peer HTTP service and the layers every route shares:
// exact path matching (HEAD answered by GET routes), 404 and 405, the refusal
// of web pages, the local-caller guard and the JSON body extraction.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/document.hpp"
#include "common/json/record.hpp"
#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

// A request body that a handler reads whole may hold at most this much
// (64 MiB); longer ones are refused with 413 before the handler runs.
inline constexpr std::uint64_t kMaxWholeBody = 64ull * 1024 * 1024;

using Handler = std::function<boost::asio::awaitable<PeerResponse>(ServerContext ctx, PeerRequest& req)>;

enum class BodyMode {
  Whole,   // read into PeerRequest::message, bounded by kMaxWholeBody
  Stream,  // left on the connection for the handler, through PeerRequest::body
  // Streamed, and the body may fall silent for as long as its sender is
  // paused: a file sent in one request.
  StreamPausable,
};

enum class Callers {
  // Peers and scripts: clients that send no Origin. A web page does, so no
  // page of another site can drive the service from a browser on the LAN.
  Any,
  // Scripts of this user on this machine: loopback client, loopback Host,
  // no Origin, and the local token, which other accounts cannot read.
  LocalScript,
  // Any caller, browsers too: a phone opens the share link of a QR code.
  Browser,
};

struct Route {
  http::verb method;
  // Exact path; a path ending in "{name}" takes one non-empty segment there.
  std::string_view path;
  Handler handler;
  Callers callers = Callers::Any;
  BodyMode body = BodyMode::Whole;
  // A body read whole may hold at most this much.
  std::uint64_t max_body = kMaxWholeBody;
};

class Router {
 public:
  explicit Router(std::vector<Route> routes);

  struct Match {
    const Route* route = nullptr;
    std::string param;
  };
  // What a request head leads to: a route, or the answer given without one
  // (404, 405, 403 for a preflight, a web page or a remote caller of the
  // local scripting routes).
  // `local_token` opens the local scripting routes (empty: nobody).
  std::variant<Match, PeerResponse> resolve(const http::request_header<>& head, const tcp::endpoint& client,
                                            std::string_view local_token) const;

  // The whole way of a request whose body is already read, without sockets:
  // resolve, the route's body limit, then the handler. HEAD's missing body
  // is the server's part.
  boost::asio::awaitable<PeerResponse> handle(ServerContext ctx, PeerRequest& req) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  // Methods served at `path` ("GET,HEAD", "POST", ...); empty when none.
  std::string allowed_methods(std::string_view path) const;

  std::vector<Route> routes_;
};

// 413 for a body over its route's limit.
PeerResponse body_too_large();
// Checks of the local scripting routes: a loopback client, a Host that names
// a loopback address, and no Origin header.
// The header that carries the local token (ServerHooks::local_token).
inline constexpr std::string_view kLocalTokenHeader = "X-CorVane-Local-Token";

bool is_local_script_caller(const http::request_header<>& head, const tcp::endpoint& client,
                            std::string_view local_token);
// application/json or another JSON media type (+json).
bool is_json_content_type(std::string_view value);

// The JSON extraction step: the body as T, or the refusal (415, 400, 422).
template <class T>
std::expected<T, PeerResponse> extract_json(const PeerRequest& req) {
  if (!is_json_content_type(req.message[http::field::content_type])) {
    return std::unexpected(
        text_response(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"));
  }
  auto doc = json::Document::parse(req.message.body());
  if (!doc) {
    return std::unexpected(
        text_response(http::status::bad_request, "Failed to parse the request body as JSON: " + doc.error().message));
  }
  auto value = json::read_node<T>(doc->root());
  if (!value) {
    return std::unexpected(
        text_response(http::status::unprocessable_entity,
                      "Failed to deserialize the JSON body into the target type: " + value.error().message));
  }
  return std::move(*value);
}

// A handler over a JSON body: Fn(ServerContext, PeerRequest&, T) runs only
// when the extraction succeeded.
template <class T, auto Fn>
boost::asio::awaitable<PeerResponse> json_route(ServerContext ctx, PeerRequest& req) {
  auto body = extract_json<T>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await Fn(std::move(ctx), req, std::move(*body));
}

}  // namespace corvane::server
