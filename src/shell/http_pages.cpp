/*
 * Decides whether a request to the UI server comes from the UI's own page, and works out the
 * content type, security policy and byte range to answer with. The functions keep no state: the
 * checks compare the request with the port and token in UiAuth and return true or false, leaving
 * the refusal to the caller. fetch_from_own_page builds on origin_allowed, and local_file_type on
 * mime_for_path. Returned string views point into the argument (target_path) or at static text
 * (the type lookups), so only target_path's result depends on the caller's buffer.
 */
#include "shell/http_pages.hpp"

#include <boost/url/parse.hpp>
#include <charconv>

#include "common/util/secrets.hpp"

namespace corvane::shell {

namespace {

// Only a is folded to lower case, so b must already be lower case: ("LocalHost", "localhost") is
// true, ("localhost", "LocalHost") is false. Folding covers ASCII letters alone and does not
// depend on the locale.
bool equals_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

// A page reached through a foreign name that resolves to loopback still sends that name in Host,
// so only the two loopback spellings with the exact port pass. A missing Host reads as empty and
// fails.
bool host_allowed(const Request& req, const UiAuth& auth) {
  const auto host = req[http::field::host];
  const std::string port = std::to_string(auth.port);
  return equals_lower(host, "127.0.0.1:" + port) || equals_lower(host, "localhost:" + port);
}

// A missing Origin reads as empty and gives false here; fetch_from_own_page is what lets such
// requests through.
bool origin_allowed(const Request& req, const UiAuth& auth) {
  const auto origin = req[http::field::origin];
  const std::string port = std::to_string(auth.port);
  return equals_lower(origin, "http://127.0.0.1:" + port) || equals_lower(origin, "http://localhost:" + port);
}

bool fetch_from_own_page(const Request& req, const UiAuth& auth) {
  if (const auto it = req.find("Sec-Fetch-Site"); it != req.end()) {
    const auto site = it->value();
    // "none" is what a browser sends when the user opens the address directly. "same-site" is
    // refused because a page on another loopback port counts as the same site but not the same
    // origin.
    if (!equals_lower(site, "same-origin") && !equals_lower(site, "none")) return false;
  }
  return req.find(http::field::origin) == req.end() || origin_allowed(req, auth);
}

bool has_token_cookie(const Request& req, const UiAuth& auth) {
  // Cookies may be split over several Cookie fields. Beast keeps fields of one name next to each
  // other, so the walk ends at the first field with another name.
  for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
    std::string_view cookies = it->value();
    while (!cookies.empty()) {
      auto semi = cookies.find(';');
      std::string_view part = cookies.substr(0, semi);
      // The rest is cut off before the part is examined, so the continue below still moves
      // forward. With "a=1; b=2" the first pass takes "a=1" and leaves " b=2", whose leading space
      // is then stripped.
      cookies = semi == std::string_view::npos ? std::string_view{} : cookies.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      // A cookie with the right name and a wrong value does not end the search; a later one of the
      // same name can still match.
      if (part.substr(0, eq) == kCookieName && util::secret_matches(auth.token, part.substr(eq + 1))) return true;
    }
  }
  return false;
}

// Without a '?' find returns npos, and substr then yields the whole target.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// Returns the first match, percent-decoded. "/p?k=" gives an empty string, while "/p?k", a missing
// key or a target that does not parse gives nullopt.
std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  auto params = parsed->params();
  auto it = params.find(key);
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

std::string content_security_policy(const UiAuth& auth) {
  const std::string port = std::to_string(auth.port);
  // Pictures and videos of other devices' files come through this device's
  // loopback preview proxy, on the peer service's port.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; "
         "font-src 'self' data:; "
         "connect-src 'self' ws://127.0.0.1:" +
         port + " ws://localhost:" + port +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

std::string_view mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Takes everything after the last dot, even across a slash: "a.b/c" gives "b/c", which matches
  // no entry and falls back to octet-stream.
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Pair {
    std::string_view ext, mime;
  };
  static constexpr Pair kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

std::string_view local_file_type(std::string_view path, std::string_view fetch_dest) {
  const auto mime = mime_for_path(path);
  // An SVG loaded as an image runs no scripts, so it may keep its type there. The same file opened
  // as a document falls through to the list below and is served as plain text.
  if (mime == "image/svg+xml" && equals_lower(fetch_dest, "image")) return mime;
  auto dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Holds more endings than mime_for_path knows, so "page.htm" becomes plain text here instead of
  // octet-stream. An ending added to mime_for_path that browsers render as a page must be added
  // here too.
  static constexpr std::string_view kPageTypes[] = {"html", "htm", "xhtml", "xht",  "shtml", "svg",
                                                    "svgz", "xml", "xsl",   "xslt", "mht",   "mhtml"};
  for (auto page : kPageTypes) {
    if (ext == page) return "text/plain; charset=utf-8";
  }
  return mime;
}

// Writes out only when the result is Ok. For a file of 1000 bytes, "bytes=-200" gives 800 to 999,
// "bytes=500-" gives 500 to 999, and "bytes=0-5000" is cut to 0 to 999.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
  if (header.empty()) return RangeResult::None;
  if (!header.starts_with("bytes=")) return RangeResult::None;  // unknown unit: serve whole
  std::string_view ranges = header.substr(6);
  if (ranges.find(',') != std::string_view::npos) return RangeResult::None;  // multipart ranges: whole file
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
  // The whole text must be digits: an empty string, a sign, trailing characters or a number too
  // large for 64 bits all fail.
  auto num = [](std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
  };
  std::string_view a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix range: the last N bytes
    std::uint64_t n = 0;
    // size == 0 is refused before size - 1 is computed, which would wrap around. An empty file has
    // no satisfiable range in the other branch either, as first >= 0 always holds there.
    if (!num(b, n) || n == 0 || size == 0) return RangeResult::Unsatisfiable;
    // A suffix longer than the file means the whole file; the test also keeps size - n from
    // wrapping.
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    if (!num(a, first) || first >= size) return RangeResult::Unsatisfiable;
    if (b.empty()) {
      last = size - 1;
    } else {
      if (!num(b, last) || last < first) return RangeResult::Unsatisfiable;
      if (last >= size) last = size - 1;
    }
  }
  out = {first, last};
  return RangeResult::Ok;
}

}  // namespace corvane::shell
