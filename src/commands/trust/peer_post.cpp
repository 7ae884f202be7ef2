/*
 * Sends a trust request to a peer as a JSON POST and decides whether the reply grants it.
 * ClientPoster packs the arguments into one HttpRequest for the client it owns, while
 * poster_or_client keeps a caller's own poster and builds a ClientPoster for a null one.
 */
#include "commands/trust/peer_post.hpp"

#include "common/json/document.hpp"

namespace corvane::commands {

namespace {

class ClientPoster final : public PeerPoster {
 public:
  explicit ClientPoster(const HttpClientSettings& settings) : client_(settings) {}

  boost::asio::awaitable<net::HttpResult> post_json(std::string host, std::uint16_t port, std::string target,
                                                    std::string json_text,
                                                    std::optional<std::chrono::milliseconds> timeout) const override {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.host = std::move(host);
    request.port = port;
    request.target = std::move(target);
    request.body = net::json_body(std::move(json_text));
    request.timeout = timeout;
    co_return co_await client_.send(std::move(request));
  }

 private:
  net::PeerHttpClient client_;
};

}  // namespace

std::shared_ptr<const PeerPoster> client_poster() { return std::make_shared<ClientPoster>(net::kPeerClient); }

std::shared_ptr<const PeerPoster> poster_or_client(std::shared_ptr<const PeerPoster> poster) {
  return poster ? std::move(poster) : client_poster();
}

bool trust_answer_accepted(const net::HttpResponse& response) {
  if (!response.success()) return false;
  auto doc = json::Document::parse(response.body);
  if (!doc || doc->root().kind() != json::Kind::Object) return false;
  // Tells a missing "ok" from a true one: for {} all_true stays true, and seen alone causes the
  // refusal.
  bool seen = false;
  // Duplicate keys must agree: {"ok":true,"ok":false} is refused in either order, since one false
  // or non-boolean value clears this for good.
  bool all_true = true;
  doc->root().each_member([&](std::string_view key, json::Node value) {
    if (key == "ok") {
      seen = true;
      all_true = all_true && value.kind() == json::Kind::Bool && value.boolean();
    }
    return true;
  });
  return seen && all_true;
}

}  // namespace corvane::commands
