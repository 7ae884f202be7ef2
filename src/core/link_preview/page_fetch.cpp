/*
 * Runs an HTTPS GET one hop at a time, so that each URL meets the caller's rule and each socket
 * address is judged before curl connects to it. fetch_https owns the loop, the overall deadline
 * and the current URL; fetch_hop sets up a fresh curl handle for one request and reports done,
 * redirect or failed. A Hop is the state shared with curl's callbacks: on_open_socket reads its
 * loopback permission, on_body fills its body up to the byte cap. The test settings are read once
 * per process.
 */
#include "core/link_preview/page_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/util/test_hooks.hpp"
#include "core/link_preview/link_rules.hpp"

namespace corvane::link_preview {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{8'000};
constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) CorVane";

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// A family other than IPv4 or IPv6 leaves the zeroed buffer as it is, and the resulting empty text
// is no public address, so such a socket is refused.
std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// One request's share of the fetch. Curl holds a raw pointer to it through both callbacks, so it
// has to outlive the transfer.
struct Hop {
  std::string body;
  std::size_t max_bytes = 0;
  bool cut = false;
  bool allow_loopback = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  // The body never grows past max_bytes, so this unsigned subtraction cannot wrap. With a cap of
  // 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the page counts as cut. A
  // body of exactly 10 bytes is not cut.
  const std::size_t room = hop->max_bytes - hop->body.size();
  if (n > room) {
    hop->body.append(data, room);
    // Lets fetch_hop tell the write error caused by the short return below from a real failure.
    hop->cut = true;
    return 0;  // ends the transfer: the rest is never read
  }
  hop->body.append(data, n);
  return n;
}

// Runs after name resolution, for every address curl is about to try: an
// address of this machine or its networks never gets a connection.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const auto* hop = static_cast<const Hop*>(user);
  const auto* sa = &address->addr;
  const bool allowed = is_public_address(address_text(sa)) || (hop->allow_loopback && is_loopback(sa));
  if (!allowed) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

// A hop to a host the test mapping names may reach loopback, where the
// test's server listens; every other hop is held to public addresses.
bool mapped_by_test(std::string_view url, const FetchTestHooks& hooks) {
  if (hooks.resolve.empty()) return false;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const std::string port = parsed->has_port() ? std::string(parsed->port()) : "443";
  // For a host Example.com without a port the key is "example.com:443:". The closing colon keeps
  // port 443 from matching an entry for port 4430.
  const std::string key = lower(parsed->encoded_host()) + ":" + port + ":";
  for (const auto& entry : hooks.resolve)
    if (lower(entry).starts_with(key)) return true;
  return false;
}

// Has to come before the first curl handle is made; call_once also holds other threads back until
// the set-up has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class HopEnd { done, redirect, failed };

// Starts out as failed, so each plain "return {}" in fetch_hop reports a failure.
struct HopResult {
  HopEnd end = HopEnd::failed;
  std::string next_url;
  std::string content_type;
};

HopResult fetch_hop(const std::string& url, Hop& hop, std::chrono::milliseconds left, const FetchTestHooks& hooks) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return {};
  CURL* c = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> resolve;
  for (const auto& entry : hooks.resolve) {
    curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
    if (!grown) return {};
    // The grown list has the same head as the old one, so ownership is let go first; reset alone
    // would free the nodes it is about to own. When the append fails, the old list is still owned
    // and gets freed.
    resolve.release();
    resolve.reset(grown);
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect comes back as a status and a URL, so the next address returns to fetch_https and
  // its rule.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A proxy would resolve the name itself, past the address check.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // This is what remains of the whole fetch, not a fresh allowance per hop. With 3000 ms left both
  // limits are 3000; with 10000 ms left connecting gets 8000.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, kConnectTimeout).count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
  if (!hooks.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, hooks.ca_file.c_str());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());

  const CURLcode rc = curl_easy_perform(c);
  // A transfer that on_body stopped at the cap still holds a usable page, so it goes on to the
  // status check.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.cut)) return {};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  HopResult out;
  if (const char* type = nullptr; curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    out.content_type = type;
  }
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    const char* next = nullptr;
    // Curl gives the absolute address here, with a relative Location already resolved, or null
    // when there was none. The string belongs to the handle and is copied before the handle goes.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!next) return {};
    out.end = HopEnd::redirect;
    out.next_url = next;
    return out;
  }
  if (status != 200) return {};
  out.end = HopEnd::done;
  return out;
}

}  // namespace

const FetchTestHooks& test_hooks_from_environment() {
  static const FetchTestHooks hooks = [] {
    FetchTestHooks h;
    if (!util::test_hooks_enabled()) return h;
    if (const char* ca = std::getenv("CORVANE_TEST_CA_FILE"); ca && *ca) h.ca_file = ca;
    if (const char* map = std::getenv("CORVANE_TEST_RESOLVE"); map && *map) {
      std::string_view rest(map);
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        // Without a further comma the count is npos and substr takes all the rest. Empty entries
        // are skipped, so "a,,b" gives a and b.
        const auto entry = rest.substr(0, comma);
        if (!entry.empty()) h.resolve.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    return h;
  }();
  return hooks;
}

std::optional<FetchedPage> fetch_https(std::string_view first_url, const FetchLimits& limits, const UrlRule& allowed,
                                       const FetchTestHooks& hooks) {
  init_curl_once();
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string url(first_url);
  // The first request is hop 0, so max_redirects of 4 allows five requests; if the fifth answers
  // with a redirect too, the loop runs out and gives nullopt.
  for (int hops = 0; hops <= limits.max_redirects; ++hops) {
    if (!allowed(url)) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond counts as nothing left. Zero must not
    // reach curl, which takes it as no time-out at all.
    if (left.count() <= 0) return std::nullopt;
    Hop hop{.max_bytes = limits.max_bytes, .allow_loopback = mapped_by_test(url, hooks)};
    HopResult r = fetch_hop(url, hop, left, hooks);
    switch (r.end) {
      case HopEnd::failed:
        return std::nullopt;
      case HopEnd::redirect:
        url = std::move(r.next_url);
        continue;
      case HopEnd::done:
        return FetchedPage{.url = std::move(url),
                           .body = std::move(hop.body),
                           .content_type = std::move(r.content_type),
                           .cut = hop.cut};
    }
  }
  return std::nullopt;
}

}  // namespace corvane::link_preview
