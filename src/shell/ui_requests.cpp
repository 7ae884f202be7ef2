/*
 * Turns one parsed HTTP request into a complete answer, an answer whose body is a file, or
 * permission to open the bridge. handle_ui_request first checks the Host and where the fetch comes
 * from, then handles WebSocket upgrades, then routes GETs to the page, the embedded assets or a
 * local file. The token in the URL opens just the page, which sets the cookie that the other
 * routes ask for. Refusals end the connection, while a plain not-found answer leaves it usable.
 */
#include "shell/ui_requests.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/beast/websocket/rfc6455.hpp>

#include "common/util/secrets.hpp"
#include "shell/assets.hpp"

namespace corvane::shell {

namespace websocket = boost::beast::websocket;

namespace {

http::response<http::string_body> plain(const Request& req, http::status status, std::string body = {}) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

UiAnswer answer(http::response<http::string_body> res) { return UiAnswer{std::move(res), std::nullopt, false}; }

// Answered, then the connection ends.
UiAnswer refuse(const Request& req, http::status status) { return UiAnswer{plain(req, status), std::nullopt, true}; }

// The cookie carries the token from here on, so the page's own requests need no token in their
// URLs; HttpOnly hides it from scripts and SameSite=Strict keeps it off requests from other sites.
// no-referrer keeps the token in the page's URL out of Referer headers.
UiAnswer page(const Request& req, const UiAuth& auth, const Asset& page) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", content_security_policy(auth));
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::set_cookie, std::string(kCookieName) + "=" + auth.token + "; Path=/; HttpOnly; SameSite=Strict");
  res.body().assign(reinterpret_cast<const char*>(page.bytes.data()), page.bytes.size());
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return answer(std::move(res));
}

// The browser may reuse this for a year (31536000 seconds) without asking again, so changed
// content needs a new path.
UiAnswer embedded(const Request& req, std::string_view path, const Asset& asset) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, mime_for_path(path));
  res.set(http::field::cache_control, "max-age=31536000, immutable");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().assign(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return answer(std::move(res));
}

// A file from disk may come from a peer: opened on its own it must not run
// as a page of this origin nor be read by another.
void local_file_guards(http::response<http::string_body>& res) {
  res.set("Content-Security-Policy", "sandbox; default-src 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

UiAnswer local_file(const Request& req, const std::string& path) {
  // Non-blocking: opening a FIFO must not wait for a writer; only regular
  // files are served.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  // Type and size come from the open descriptor, not the path, so the file checked is the file
  // sent even if the path is replaced meanwhile.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer(plain(req, http::status::not_found));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Starts as the whole file; an empty file has no last byte, and size - 1 would wrap around.
  ByteRange range{0, size ? size - 1 : 0};
  const auto rr = parse_range(req[http::field::range], size, range);
  if (rr == RangeResult::Unsatisfiable) {
    auto res = plain(req, http::status::range_not_satisfiable);
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    return answer(std::move(res));
  }
  // Both ends are inclusive: 100 to 199 is 100 bytes. Without the zero case an empty file would
  // count as one byte.
  const std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
  http::response<http::string_body> res{rr == RangeResult::Ok ? http::status::partial_content : http::status::ok,
                                        req.version()};
  res.set(http::field::content_type, local_file_type(path, req["Sec-Fetch-Dest"]));
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::cache_control, "no-store");
  local_file_guards(res);
  if (rr == RangeResult::Ok) {
    res.set(http::field::content_range,
            "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
  }
  // Set by hand because the body string is empty here; prepare_payload would announce a length of
  // 0.
  res.content_length(length);
  res.keep_alive(req.keep_alive());
  return UiAnswer{std::move(res), FileBody{std::move(fd), range.first, length}, false};
}

}  // namespace

UiOutcome handle_ui_request(const Request& req, const UiAuth& auth, const AssetLookup& assets) {
  const std::string_view target = req.target();
  const std::string_view path = target_path(target);

  if (!host_allowed(req, auth)) return refuse(req, http::status::forbidden);
  if (!fetch_from_own_page(req, auth)) return refuse(req, http::status::forbidden);
  // An upgrade needs the cookie as well as an allowed Origin; the token in the URL does not count
  // here.
  if (websocket::is_upgrade(req)) {
    if (path != "/bridge" || !has_token_cookie(req, auth) || !origin_allowed(req, auth))
      return refuse(req, http::status::forbidden);
    return BridgeUpgrade{query_param(target, "window").value_or("main")};
  }
  if (req.method() != http::verb::get) return refuse(req, http::status::method_not_allowed);

  if (path == "/" || path == "/index.html") {
    const auto token = query_param(target, "token");
    // A reload of / without the token still works through the cookie set by the first answer.
    const bool by_token = token && util::secret_matches(auth.token, *token);
    if (!by_token && !has_token_cookie(req, auth)) return refuse(req, http::status::forbidden);
    const Asset* index = assets("/index.html");
    if (!index) return refuse(req, http::status::not_found);
    return page(req, auth, *index);
  }
  if (!has_token_cookie(req, auth)) return refuse(req, http::status::forbidden);
  if (path.starts_with("/assets/")) {
    const Asset* asset = assets(path);
    if (!asset) return answer(plain(req, http::status::not_found));
    return embedded(req, path, *asset);
  }
  if (path == "/asset") {
    const auto file = query_param(target, "path");
    // open() would stop at a zero byte and see a shorter path than the one asked for.
    if (!file || file->empty() || file->find('\0') != std::string::npos)
      return answer(plain(req, http::status::bad_request));
    return local_file(req, *file);
  }
  return answer(plain(req, http::status::not_found));
}

}  // namespace corvane::shell
