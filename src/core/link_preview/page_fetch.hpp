#pragma once

// Fetches one address of the video sites over HTTPS with libcurl: redirects
// followed by hand so that every hop passes the link rules, every address
// checked after name resolution and before connecting, an overall time-out
// and a cap on the bytes kept.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::link_preview {

struct FetchLimits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds timeout{10'000};
  int max_redirects = 4;
};

// Settings the tests give the process; empty in real runs.
struct FetchTestHooks {
  // A CA bundle trusted instead of the system's.
  std::string ca_file;
  // "host:port:address" entries for CURLOPT_RESOLVE. Only a hop whose host
  // and port are listed here may reach a loopback address.
  std::vector<std::string> resolve;
};

// Read once from CORVANE_TEST_CA_FILE and CORVANE_TEST_RESOLVE (comma
// separated); for tests only.
const FetchTestHooks& test_hooks_from_environment();

struct FetchedPage {
  std::string url;   // the address that answered, after redirects
  std::string body;  // cut at max_bytes
  std::string content_type;
  bool cut = false;  // the body went past max_bytes
};

// Which addresses a fetch may visit, first and after each redirect.
using UrlRule = std::function<bool(std::string_view url)>;

// nullopt when the address or a hop is refused, the connection fails, the
// time-out passes or the answer is not 200.
std::optional<FetchedPage> fetch_https(std::string_view url, const FetchLimits& limits, const UrlRule& allowed,
                                       const FetchTestHooks& hooks = test_hooks_from_environment());

}  // namespace corvane::link_preview
