#pragma once

// The client of remote access: owner and visitor on the same LAN, so no
// system proxy ever sits between them, and a control request that stalls
// after connecting gives up as a whole.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/remote_access/shared_roots.hpp"
#include "net/client/peer_client.hpp"

namespace corvane::net {

// A listing answer may be as long as the owner lets one be.
inline constexpr HttpClientSettings kRemoteAccessClient{std::chrono::milliseconds(8000), std::nullopt, false,
                                                        remote_access::kMaxListingAnswerBytes};
// Requests, answers, notices and listings end within this, answered or not.
inline constexpr std::chrono::seconds kRemoteControlTimeout{15};

boost::asio::awaitable<HttpResult> remote_post_json(std::string host, std::uint16_t port, std::string target,
                                                    std::string json_text);
boost::asio::awaitable<HttpResult> remote_get(std::string host, std::uint16_t port, std::string target,
                                              std::chrono::milliseconds timeout = kRemoteControlTimeout);

}  // namespace corvane::net
