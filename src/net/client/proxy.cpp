/*
 * Turns proxy settings from the environment into a ProxySettings and decides per host whether that
 * proxy is used. system_http_proxy picks the variables and hands their text to parse_proxy_url,
 * which takes the URL apart from left to right and gives nullopt as soon as a part does not fit.
 * proxy_applies then compares a host with the stored exceptions. Both sides of that comparison are
 * lower-cased, the entries when they are parsed and the host when it is asked about.
 */
#include "net/client/proxy.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "common/util/percent.hpp"
#include "records/base64.hpp"

namespace corvane::net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Leading dots go, so " .Example.com" is stored as "example.com"; an entry left empty by the
// trimming is dropped.
std::vector<std::string> split_no_proxy(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto entry = trim(list.substr(0, comma));
    // After the last entry the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty()) out.push_back(lower(entry));
  }
  return out;
}

const char* env(const char* lower_name, const char* upper_name) {
  const char* v = std::getenv(lower_name);
  // A variable set to empty text counts as unset, so the upper-case name still gets its turn.
  if (v == nullptr || *v == '\0') v = std::getenv(upper_name);
  return (v == nullptr || *v == '\0') ? nullptr : v;
}

// Expects a lower-cased host, which proxy_applies passes.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

std::optional<ProxySettings> parse_proxy_url(std::string_view url, std::string_view no_proxy) {
  url = trim(url);
  if (url.empty()) return std::nullopt;
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    if (lower(url.substr(0, scheme_end)) != "http") return std::nullopt;
    url.remove_prefix(scheme_end + 3);
  }
  url = url.substr(0, url.find('/'));
  ProxySettings proxy;
  // The last '@' splits, so in "u:p@ss@box:3128" the credentials are "u:p@ss" and the host part is
  // "box:3128".
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    proxy.authorization = "Basic " + base64_encode(util::percent_decode_lenient(url.substr(0, at)));
    url.remove_prefix(at + 1);
  }
  std::string_view host = url;
  // A ']' after the last colon means the colon belongs to an IPv6 literal: "[::1]" has no port,
  // "[::1]:3128" has one.
  if (auto colon = url.rfind(':'); colon != std::string_view::npos && url.find(']', colon) == std::string_view::npos) {
    host = url.substr(0, colon);
    auto digits = url.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole text after the colon must be a number from 1 to 65535; "80x", an empty port and
    // 65536 reject the URL.
    if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(port);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  proxy.host = std::string(host);
  proxy.no_proxy = split_no_proxy(no_proxy);
  return proxy;
}

std::optional<ProxySettings> system_http_proxy() {
  const char* url = env("http_proxy", "HTTP_PROXY");
  if (url == nullptr) return std::nullopt;
  const char* no_proxy = env("no_proxy", "NO_PROXY");
  return parse_proxy_url(url, no_proxy == nullptr ? std::string_view{} : std::string_view(no_proxy));
}

bool proxy_applies(const ProxySettings& proxy, std::string_view host) {
  const std::string h = lower(host);
  if (is_loopback_host(h)) return false;
  for (const auto& entry : proxy.no_proxy) {
    if (entry == "*" || h == entry) return false;
    // The character before the suffix must be a dot. With entry "example.com" (11),
    // "api.example.com" (15) has '.' at index 3 and goes direct, while "myexample.com" (13) has
    // 'y' at index 1 and does not match.
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') return false;
  }
  return true;
}

}  // namespace corvane::net
