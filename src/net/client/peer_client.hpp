#pragma once

// The HTTP/1.1 client through which this device talks to its peers: one
// connection per request, or one kept for a run of requests
// (PeerConnection), the time-outs of the HttpClientSettings it is
// built from, and every failure as a value. Request bodies come from a
// RequestBody, so a file can be streamed piece by piece as well as a JSON
// text sent whole.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/runtime/send_file.hpp"
#include "net/client/client_settings.hpp"
#include "net/client/proxy.hpp"

namespace corvane::net {

// Peer answers are small JSON documents or short texts; a longer body is
// refused instead of being held in memory.
inline constexpr std::uint64_t kMaxResponseBody = 16 * 1024 * 1024;
// Longest answer head accepted.
inline constexpr std::uint32_t kMaxResponseHead = 64 * 1024;

enum class HttpMethod { Get, Post };

using FileStretch = runtime::FileStretch;

// The body of a request, produced piece by piece. Its length is declared
// before the first byte goes out; producing more or fewer bytes fails the
// request.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  virtual std::uint64_t size() const = 0;
  // Empty: no content-type header.
  virtual std::string content_type() const = 0;
  // The next bytes, valid until the following call; empty once the body has
  // ended. An error text ends the request.
  virtual boost::asio::awaitable<std::expected<std::string_view, std::string>> next() = 0;
  // The whole body when it is held in memory, so its signature can cover it.
  virtual std::optional<std::string_view> whole() const { return std::nullopt; }

  // A body read from a file may hand out stretches of it in place of bytes
  // (next_stretch instead of next); they go from the file to the socket
  // without a copy through memory.
  virtual bool sends_from_file() const { return false; }
  // The next stretch, after the same checks as next(); an error text ends
  // the request.
  virtual boost::asio::awaitable<std::expected<FileStretch, std::string>> next_stretch();
  // The file ended at `at` inside a stretch being sent: the text that ends
  // the request.
  virtual std::string stretch_cut_short(std::uint64_t at);
};

// A body held whole in memory.
class TextBody final : public RequestBody {
 public:
  TextBody(std::string bytes, std::string content_type)
      : bytes_(std::move(bytes)), content_type_(std::move(content_type)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string content_type() const override { return content_type_; }
  boost::asio::awaitable<std::expected<std::string_view, std::string>> next() override;
  std::optional<std::string_view> whole() const override { return bytes_; }

 private:
  std::string bytes_;
  std::string content_type_;
  bool sent_ = false;
};

std::unique_ptr<RequestBody> json_body(std::string json_text);

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string host;  // IPv4 text as the peer table holds it, or a name
  std::uint16_t port = 0;
  std::string target = "/";
  // Extra header fields; values must not hold CR or LF.
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<RequestBody> body;
  // Limit on the whole exchange, on top of the client's own time-outs.
  std::optional<std::chrono::milliseconds> timeout;
  // False: only the answer's head is read; the body is left unread.
  bool read_body = true;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
  // The first field of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Where a request failed: before any byte went out (Request, Connect), while
// it went out (Send, Body), or while the answer came in (Receive).
enum class HttpStage { Request, Connect, Send, Body, Receive };

struct HttpError {
  HttpStage stage = HttpStage::Request;
  bool timed_out = false;
  // What failed, e.g. "cannot connect to 192.168.1.5:47811".
  std::string message;
  // The underlying causes, outermost first.
  std::vector<std::string> causes;

  // It failed on a kept connection that had served a request before, which
  // the peer may have closed in between.
  bool on_kept_connection = false;

  // The message, then ": " and each cause in turn.
  std::string describe() const;
  // No connection was made, so the peer saw nothing of the request.
  bool never_sent() const { return stage == HttpStage::Request || stage == HttpStage::Connect; }
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// An open connection kept for the next request.
struct KeptStream;

class PeerHttpClient {
 public:
  // Takes the proxy from the environment when the settings ask for one.
  explicit PeerHttpClient(const HttpClientSettings& settings);
  PeerHttpClient(const HttpClientSettings& settings, std::optional<ProxySettings> proxy);

  // Runs on the calling coroutine's executor.
  boost::asio::awaitable<HttpResult> send(HttpRequest request) const;

  // POST with content-type application/json.
  boost::asio::awaitable<HttpResult> post_json(std::string host, std::uint16_t port, std::string target,
                                               std::string json_text) const;
  boost::asio::awaitable<HttpResult> get(std::string host, std::uint16_t port, std::string target,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  const HttpClientSettings& settings() const { return settings_; }
  const std::optional<ProxySettings>& proxy() const { return proxy_; }

 private:
  friend class PeerConnection;
  // `kept`: null for one connection per request; else the connection to use
  // when it is still open, and where one that may serve again is left.
  boost::asio::awaitable<HttpResult> exchange(HttpRequest request, std::unique_ptr<KeptStream>* kept) const;

  HttpClientSettings settings_;
  std::optional<ProxySettings> proxy_;
};

// One connection to a peer kept open across a run of requests, such as the
// requests of one upload, so each does not pay for a connection of its own;
// reopened when the peer has closed it. Through a proxy every request has a
// connection of its own. Answers are always read whole, so the connection
// can serve the next request.
class PeerConnection {
 public:
  explicit PeerConnection(const PeerHttpClient& client);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The request `make` builds. One that fails on a kept connection the peer
  // may have closed meanwhile is built and sent once more on a new
  // connection, so only requests that are safe to repeat go here.
  boost::asio::awaitable<HttpResult> send(const std::function<HttpRequest()>& make);
  void close();

 private:
  const PeerHttpClient& client_;
  std::unique_ptr<KeptStream> kept_;
};

// "http://host:port" followed by the target; IPv6 literals in brackets.
std::string peer_url(std::string_view host, std::uint16_t port, std::string_view target);

// The three-digit code, a blank and the standard reason phrase ("404 Not
// Found"); "<unknown status code>" in place of a phrase the code lacks.
std::string http_status_text(unsigned code);

}  // namespace corvane::net
