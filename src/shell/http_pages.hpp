#pragma once

// The checks and pieces the UI server's request handler (ui_requests.hpp)
// is made of, as plain functions.

#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

struct UiAuth {
  std::uint16_t port = 0;
  std::string token;
};

// The cookie that carries the token after the first page load.
inline constexpr std::string_view kCookieName = "corvane_ui";

bool host_allowed(const Request& req, const UiAuth& auth);
bool origin_allowed(const Request& req, const UiAuth& auth);
bool has_token_cookie(const Request& req, const UiAuth& auth);
// False when the browser says the request comes from another site or origin
// (Sec-Fetch-Site, Origin); requests that carry neither pass.
bool fetch_from_own_page(const Request& req, const UiAuth& auth);
std::optional<std::string> query_param(std::string_view target, std::string_view key);
std::string_view target_path(std::string_view target);
std::string content_security_policy(const UiAuth& auth);
std::string_view mime_for_path(std::string_view path);
// The type a local file is served as: never one a browser would run as a page
// (HTML, SVG, XML as text); an SVG keeps its type only where an image is loaded.
std::string_view local_file_type(std::string_view path, std::string_view fetch_dest);

// A byte range of a file of `size` bytes from a Range header; nullopt when the
// header is absent, an error when it cannot be satisfied.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
enum class RangeResult { None, Ok, Unsatisfiable };
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out);

}  // namespace corvane::shell
