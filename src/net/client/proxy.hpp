#pragma once

// The proxy of a client that follows the system's settings: on these
// machines the http_proxy / no_proxy environment variables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::net {

struct ProxySettings {
  std::string host;
  std::uint16_t port = 80;
  // "Basic …" when the proxy URL carried a user; empty otherwise.
  std::string authorization;
  // Host names and addresses reached directly: exact or as a domain suffix;
  // "*" means every host.
  std::vector<std::string> no_proxy;
};

// Reads "http://[user[:password]@]host[:port][/]" (the scheme may be left
// out). None for an empty text or another scheme: such proxies are not
// spoken here, so requests go direct.
std::optional<ProxySettings> parse_proxy_url(std::string_view url, std::string_view no_proxy = {});

// http_proxy (or HTTP_PROXY) with no_proxy (or NO_PROXY).
std::optional<ProxySettings> system_http_proxy();

// True when a request to `host` goes through the proxy. Loopback hosts never
// do: no proxy can reach this machine's own services.
bool proxy_applies(const ProxySettings& proxy, std::string_view host);

}  // namespace corvane::net
