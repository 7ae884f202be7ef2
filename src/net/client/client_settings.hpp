#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

// Settings of an HTTP client to peers.
struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{8000};
  // Longest wait for the next data of a response; none: no limit.
  std::optional<std::chrono::milliseconds> read_timeout;
  bool use_proxy = true;
  // Longest answer body accepted; none: the peer client's kMaxResponseBody.
  std::optional<std::uint64_t> max_response_body;
};

namespace net {

// Messages, trust and control requests: the system proxy applies, no read limit.
inline constexpr HttpClientSettings kPeerClient{};
// File uploads and their probes go straight to the peer, and a stalled
// response ends after a minute.
inline constexpr HttpClientSettings kTransferClient{std::chrono::milliseconds(8000), std::chrono::milliseconds(60000),
                                                    false};

}  // namespace net

}  // namespace corvane
