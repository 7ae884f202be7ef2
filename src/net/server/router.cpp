/*
 * Finds the route for a request and settles who may use it before its handler runs. The
 * constructor wraps each handler in a signature check; `handle` then resolves the request, limits
 * the size of whole bodies, stores the path parameter and awaits the handler. `resolve` needs only
 * the request header, the client address and the local token, and yields either a match or a
 * finished refusal. Routes are tried in table order, and the first that fits method and path
 * decides, even if it turns the caller away.
 */
#include "net/server/router.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/util/percent.hpp"
#include "common/util/secrets.hpp"
#include "net/server/signed_requests.hpp"

namespace corvane::server {

namespace {

// Has a meaning only at the end of a route path, where it stands for one segment.
constexpr std::string_view kParam = "{name}";

// The sizes are compared first, so std::equal cannot read past the end of `b`.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The segment a route path takes from `path`; none when it does not match.
std::optional<std::string_view> match_path(std::string_view pattern, std::string_view path) {
  // A fixed path that matches gives an empty segment, so callers must test for a value, not for
  // emptiness. "/files/{name}" takes "a.txt" from "/files/a.txt" but matches neither "/files/" nor
  // "/files/a/b".
  if (!pattern.ends_with(kParam)) {
    if (pattern == path) return std::string_view{};
    return std::nullopt;
  }
  const auto prefix = pattern.substr(0, pattern.size() - kParam.size());
  if (!path.starts_with(prefix)) return std::nullopt;
  const auto segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

// A HEAD request is served by the GET route of the same path.
bool serves(const Route& route, http::verb method) {
  return route.method == method || (method == http::verb::head && route.method == http::verb::get);
}

// True for an empty text as well, so a Host such as "localhost:" with no port after the colon is
// accepted.
bool digits_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host of a Host header value ("h", "h:port", "[v6]", "[v6]:port").
std::optional<std::string_view> host_of(std::string_view value) {
  value = trim_ows(value);
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = value.substr(close + 1);
    if (!rest.empty() && !(rest.starts_with(':') && digits_only(rest.substr(1)))) return std::nullopt;
    // The brackets are left out: in "[::1]:80" the closing one is at 4, and the three characters
    // from 1 on give "::1".
    return value.substr(1, close - 1);
  }
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return value;
  // A bare IPv6 address ends here: the first colon of "::1" leaves ":1", which is not a port.
  if (!digits_only(value.substr(colon + 1))) return std::nullopt;
  return value.substr(0, colon);
}

// Apart from localhost, the host must itself be a loopback address. No name is looked up, so one
// that merely resolves to loopback is refused.
bool host_is_loopback(std::string_view value) {
  const auto host = host_of(value);
  if (!host || host->empty()) return false;
  if (ascii_iequals(*host, "localhost")) return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(*host), ec);
  return !ec && is_loopback_address(address);
}

// Native peers and scripts send no Origin; a page of any site does, and its
// preflight asks leave for what a plain request could not do.
bool from_web_page(const http::request_header<>& head) {
  // The header's presence is enough; even an Origin of "null" counts as a web page.
  if (head.find(http::field::origin) != head.end()) return true;
  return head.method() == http::verb::options && head.find(http::field::access_control_request_method) != head.end();
}

PeerResponse web_page_refused() {
  return text_response(http::status::forbidden, "Requests from web pages are not served");
}

}  // namespace

PeerResponse body_too_large() {
  return text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

// The address, the token, the missing Origin and the Host must all pass; none of them stands in
// for another.
bool is_local_script_caller(const http::request_header<>& head, const tcp::endpoint& client,
                            std::string_view local_token) {
  if (!is_loopback_address(client.address())) return false;
  // Any account on this machine reaches loopback; only this user reads the token.
  const auto token = head.find(kLocalTokenHeader);
  // With an empty local_token no caller passes, whatever the header holds.
  if (local_token.empty() || token == head.end() || !util::secret_matches(local_token, token->value())) return false;
  // A page of any web site sends Origin; a script on this machine does not.
  if (head.find(http::field::origin) != head.end()) return false;
  // A loopback Host keeps out pages that reach this port through a
  // re-bound DNS name.
  const auto host = head.find(http::field::host);
  return host != head.end() && host_is_loopback(host->value());
}

// Parameters after the semicolon are ignored: "application/json; charset=utf-8" and
// "application/problem+json" pass, "text/json" does not. A bare "+json" with nothing before it
// fails the length test.
bool is_json_content_type(std::string_view value) {
  const auto semi = value.find(';');
  const auto mime = trim_ows(value.substr(0, semi));
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = mime.substr(0, slash);
  const auto subtype = mime.substr(slash + 1);
  if (!ascii_iequals(type, "application")) return false;
  if (ascii_iequals(subtype, "json")) return true;
  return subtype.size() > 5 && ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

// The handlers are wrapped once, here. Matches later point into routes_, so the vector must not
// change while requests are running.
Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  // Every route checks a paired device's signature before its own work.
  for (auto& route : routes_) route.handler = with_signature_check(std::move(route.handler), route.body);
}

// Builds the Allow value for a path without repeating a method: a GET and a POST route give
// "GET,HEAD,POST". An empty result means that no route knows the path.
std::string Router::allowed_methods(std::string_view path) const {
  std::vector<std::string_view> methods;
  for (const auto& route : routes_) {
    if (!match_path(route.path, path)) continue;
    auto add = [&](std::string_view m) {
      if (std::find(methods.begin(), methods.end(), m) == methods.end()) methods.push_back(m);
    };
    add(http::to_string(route.method));
    if (route.method == http::verb::get) add("HEAD");
  }
  std::string out;
  for (auto m : methods) {
    if (!out.empty()) out += ',';
    out += m;
  }
  return out;
}

std::variant<Router::Match, PeerResponse> Router::resolve(const http::request_header<>& head,
                                                          const tcp::endpoint& client,
                                                          std::string_view local_token) const {
  const auto path = target_path(head.target());
  const bool web_page = from_web_page(head);
  for (const auto& route : routes_) {
    if (!serves(route, head.method())) continue;
    const auto segment = match_path(route.path, path);
    if (!segment) continue;
    if (route.callers == Callers::LocalScript && !is_local_script_caller(head, client, local_token)) {
      return empty_response(http::status::forbidden);
    }
    // Tested only once a route is found, because a route open to browsers must still serve pages.
    if (web_page && route.callers != Callers::Browser) return web_page_refused();
    // The segment is decoded after the match, so "a%2Fb" counts as one segment and arrives as
    // "a/b". A handler must not assume that its parameter holds no slash.
    return Match{&route, util::percent_decode_lenient(*segment)};
  }
  // A web page gets this same refusal for an unknown path and for a wrong method, so the two look
  // alike to it.
  if (web_page) return web_page_refused();
  // A path no route knows is a 404; one that exists under other methods is a 405 that lists them.
  const auto allow = allowed_methods(path);
  if (allow.empty()) return empty_response(http::status::not_found);
  auto res = empty_response(http::status::method_not_allowed);
  res.headers.set(http::field::allow, allow);
  return res;
}

boost::asio::awaitable<PeerResponse> Router::handle(ServerContext ctx, PeerRequest& req) const {
  auto resolved = resolve(req.message, req.client, ctx.hooks->local_token);
  if (auto* res = std::get_if<PeerResponse>(&resolved)) co_return std::move(*res);
  auto& match = std::get<Match>(resolved);
  // Only routes that take the body whole are measured here. A body of exactly max_body bytes still
  // passes.
  if (match.route->body == BodyMode::Whole && req.message.body().size() > match.route->max_body) {
    co_return body_too_large();
  }
  req.param = std::move(match.param);
  // ctx is given away only now, after the local token was read from its hooks.
  co_return co_await match.route->handler(std::move(ctx), req);
}

}  // namespace corvane::server
