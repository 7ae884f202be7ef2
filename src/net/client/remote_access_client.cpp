/*
 * Sends the control requests of remote access, each through a PeerHttpClient made for that one
 * call with the settings in kRemoteAccessClient. The strings are taken by value because an
 * awaitable starts running only when awaited, when a caller's temporaries may be gone.
 */
#include "net/client/remote_access_client.hpp"

namespace corvane::net {

boost::asio::awaitable<HttpResult> remote_post_json(std::string host, std::uint16_t port, std::string target,
                                                    std::string json_text) {
  // Lives in the coroutine frame, so it outlasts the awaited send.
  const PeerHttpClient client(kRemoteAccessClient, std::nullopt);
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  request.body = json_body(std::move(json_text));
  request.timeout = kRemoteControlTimeout;
  co_return co_await client.send(std::move(request));
}

boost::asio::awaitable<HttpResult> remote_get(std::string host, std::uint16_t port, std::string target,
                                              std::chrono::milliseconds timeout) {
  const PeerHttpClient client(kRemoteAccessClient, std::nullopt);
  HttpRequest request;
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  // Callers may choose their own limit here, whereas remote_post_json is fixed to
  // kRemoteControlTimeout.
  request.timeout = timeout;
  co_return co_await client.send(std::move(request));
}

}  // namespace corvane::net
