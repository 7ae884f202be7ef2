#pragma once

// How the trust code reaches a peer: one POST of a JSON body, and the rule by
// which a trust route's answer counts as accepted. The commands take the
// poster as a parameter so that tests can stand in for the peer.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/client/peer_client.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::commands {

class PeerPoster {
 public:
  virtual ~PeerPoster() = default;
  // POST of `json_text` (application/json) to http://host:port + target.
  // `timeout` bounds the whole exchange; none: only the connect time-out.
  virtual boost::asio::awaitable<net::HttpResult> post_json(
      std::string host, std::uint16_t port, std::string target, std::string json_text,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const = 0;
};

// Posts through a client with the ordinary peer client settings.
std::shared_ptr<const PeerPoster> client_poster();

// `poster` when set, else client_poster().
std::shared_ptr<const PeerPoster> poster_or_client(std::shared_ptr<const PeerPoster> poster);

// A pairing answer is taken only when the peer said so: a 2xx status with a
// JSON object whose "ok" is true. {"ok":false} is a refusal whatever the
// status, so the two devices never end with trust on one side only.
bool trust_answer_accepted(const net::HttpResponse& response);

}  // namespace corvane::commands
