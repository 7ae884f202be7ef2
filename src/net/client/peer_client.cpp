/*
 * Sends one HTTP/1.1 request and reads its answer as a coroutine, turning failures into HttpError
 * values instead of exceptions. Plain sends and PeerConnection both end in exchange, which checks
 * the request, picks proxy or peer, connects or takes over a kept stream, signs and writes the
 * head and body, then parses the answer. The stream is owned by the running exchange and goes back
 * to PeerConnection only after a complete answer, so an early return closes it. Deadlines are
 * absolute times, set anew before each wait on the network.
 */
#include "net/client/peer_client.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>

#include "common/runtime/send_file.hpp"
#include "net/client/request_signer.hpp"

namespace corvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completions arrive as a tuple starting with the error code, so network errors are tested after
// each co_await rather than thrown.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Beast reads only as much as the buffer has room for (512 bytes when
// empty): answers are mostly small, but a long listing reads in large pieces.
constexpr std::size_t kAnswerReadBuffer = 64 * 1024;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// A missing, zero or negative limit means no deadline; 8000 ms gives a point eight seconds from
// now.
Deadline after(std::optional<std::chrono::milliseconds> limit) {
  if (!limit || limit->count() <= 0) return std::nullopt;
  return Clock::now() + *limit;
}

// An absent deadline counts as unlimited, so the other one wins; with 8 s to connect and 5 s in
// total, the 5 s point is returned.
Deadline earliest(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A tcp_stream keeps its deadline across operations, so the branch without one must clear what an
// earlier step set.
void arm(beast::tcp_stream& stream, Deadline at) {
  if (at)
    stream.expires_at(*at);
  else
    stream.expires_never();
}

// A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart: "::1"
// and 80 give "[::1]:80". The result is also the key by which a kept connection is matched to its
// peer.
std::string host_port(std::string_view host, std::uint16_t port) {
  std::string out = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return out + ":" + std::to_string(port);
}

HttpError failure(HttpStage stage, std::string message, std::string cause, bool timed_out = false) {
  return HttpError{stage, timed_out, std::move(message), {std::move(cause)}};
}

// Beast reports an expired stream deadline as its own error code; it becomes the timed_out flag,
// which PeerConnection reads when deciding whether to repeat a request.
HttpError failure(HttpStage stage, std::string message, const boost::system::error_code& ec) {
  const bool timed_out = ec == beast::error::timeout;
  return failure(stage, std::move(message), timed_out ? std::string("timed out") : ec.message(), timed_out);
}

// Accepts the characters HTTP allows in a field name. The loop variable is unsigned because
// isalnum is undefined for negative values.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c) == 0 &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// CR or LF would end the field and let the rest of the value pass as another header line. The
// explicit length 3 keeps the NUL in the searched set; without it the literal would stop there.
bool is_field_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A blank would end the target early in the request line, and control characters could break the
// line itself. Bytes from 0x80 up pass; an empty target fails for lack of the leading slash.
bool is_target(std::string_view target) {
  if (!target.starts_with('/')) return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Resolves a host name within the connect limit; an address is taken as is.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, HttpError>> resolve(std::string host, std::uint16_t port,
                                                                              Deadline limit, std::string what) {
  boost::system::error_code parse_ec;
  // An address literal parses without error and skips the lookup, so no timer is needed for it.
  auto address = asio::ip::make_address(host, parse_ec);
  if (!parse_ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

  auto ex = co_await asio::this_coro::executor;
  // The resolver gives up when the timer fires first; the timer's handler
  // may outlive this frame, so it holds the resolver weakly.
  auto resolver = std::make_shared<tcp::resolver>(ex);
  // Shared with the timer handler, which may run after this coroutine has finished; it tells a
  // lookup cancelled by the limit from one that failed by itself.
  auto gave_up = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer timer(ex);
  if (limit) {
    timer.expires_at(*limit);
    timer.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver), gave_up](const boost::system::error_code& ec) {
      // Cancelling the timer also runs this handler, with an error set; only a real expiry may go
      // on to cancel the lookup.
      if (ec) return;
      *gave_up = true;
      if (auto r = weak.lock()) r->cancel();
    });
  }
  const std::string service = std::to_string(port);
  auto [ec, results] = co_await resolver->async_resolve(host, service, kAwait);
  timer.cancel();
  // Tested before ec, because a lookup cancelled by the timer ends with an "aborted" error that
  // would hide the time-out.
  if (gave_up->load()) co_return std::unexpected(failure(HttpStage::Connect, what, "timed out", true));
  if (ec) co_return std::unexpected(failure(HttpStage::Connect, what, ec));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return std::unexpected(failure(HttpStage::Connect, what, "no address found"));
  co_return endpoints;
}

}  // namespace

// Default for bodies that hand out bytes: a subclass that returns true from sends_from_file must
// override this, or its request fails here.
asio::awaitable<std::expected<FileStretch, std::string>> RequestBody::next_stretch() {
  co_return std::unexpected(std::string("the body is not read from a file"));
}

std::string RequestBody::stretch_cut_short(std::uint64_t at) {
  return "the file ended early, at " + std::to_string(at) + " bytes";
}

// Gives the whole text once, then an empty view as the end mark. An exchange sends a TextBody
// through whole() and does not come here for it.
asio::awaitable<std::expected<std::string_view, std::string>> TextBody::next() {
  if (sent_) co_return std::string_view{};
  sent_ = true;
  co_return std::string_view(bytes_);
}

std::unique_ptr<RequestBody> json_body(std::string json_text) {
  return std::make_unique<TextBody>(std::move(json_text), "application/json");
}

// The returned view points into this response's headers, so it must not outlive them.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpError::describe() const {
  std::string out = message;
  for (const auto& cause : causes) out += ": " + cause;
  return out;
}

std::string peer_url(std::string_view host, std::uint16_t port, std::string_view target) {
  return "http://" + host_port(host, port) + std::string(target);
}

PeerHttpClient::PeerHttpClient(const HttpClientSettings& settings)
    : PeerHttpClient(settings, settings.use_proxy ? system_http_proxy() : std::nullopt) {}

// Drops a given proxy when the settings refuse one, so a set proxy_ implies use_proxy and exchange
// need not check the setting again.
PeerHttpClient::PeerHttpClient(const HttpClientSettings& settings, std::optional<ProxySettings> proxy)
    : settings_(settings), proxy_(settings.use_proxy ? std::move(proxy) : std::nullopt) {}

// Defined here and only declared in the header, so users of the header do not need the Beast
// stream type.
struct KeptStream {
  explicit KeptStream(const asio::any_io_executor& executor) : stream(executor) {}
  beast::tcp_stream stream;
  std::string peer;  // host:port it is connected to
};

namespace {

// A kept connection can serve again while the peer has neither closed it
// nor sent anything unasked.
bool still_open(tcp::socket& socket) {
  char byte = 0;
  // MSG_PEEK leaves a waiting byte in place and MSG_DONTWAIT keeps the call from blocking. Zero
  // means the peer closed, one means unasked data that would be taken for the next answer; only
  // "would block" shows an idle open connection.
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

asio::awaitable<HttpResult> PeerHttpClient::send(HttpRequest request) const {
  // Without a slot for a kept connection, the request announces that it will close and the stream
  // ends with the exchange.
  auto result = co_await exchange(std::move(request), nullptr);
  co_return result;
}

asio::awaitable<HttpResult> PeerHttpClient::exchange(HttpRequest request, std::unique_ptr<KeptStream>* kept) const {
  const std::string url = peer_url(request.host, request.port, request.target);
  const std::string peer = host_port(request.host, request.port);

  // These checks come before any network step, so a refused request leaves the peer untouched, as
  // never_sent() reports, and a kept connection stays in its slot.
  if (request.host.empty() || request.port == 0) {
    co_return std::unexpected(failure(HttpStage::Connect, "cannot connect to " + peer, "no service port known"));
  }
  if (!is_target(request.target))
    co_return std::unexpected(failure(HttpStage::Request, "invalid request", "bad target"));
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value)) {
      co_return std::unexpected(failure(HttpStage::Request, "invalid request", "bad header field " + name));
    }
  }

  // Fixed once as a point in time, so lookup, connecting, sending and receiving all draw on the
  // same allowance.
  const Deadline total = after(request.timeout);
  const bool via_proxy = proxy_ && proxy_applies(*proxy_, request.host);
  const std::string connect_host = via_proxy ? proxy_->host : request.host;
  const std::uint16_t connect_port = via_proxy ? proxy_->port : request.port;
  const std::string connect_what =
      via_proxy ? "cannot connect to proxy " + host_port(connect_host, connect_port) : "cannot connect to " + peer;

  const bool keep = kept != nullptr && !via_proxy;
  std::unique_ptr<KeptStream> own;
  // The order matters: the slot may be empty, and the socket is probed only if it leads to the
  // same host and port.
  const bool reused = keep && *kept && (*kept)->peer == peer && still_open((*kept)->stream.socket());
  if (reused) {
    own = std::move(*kept);
  } else {
    // Closes a stale connection, or one to another peer, before opening anew; the slot then stays
    // empty if this exchange fails.
    if (kept) kept->reset();
    // Lookup and connecting share one limit: 3 s spent resolving leaves 5 s of an 8 s time-out.
    const Deadline connect_limit = earliest(after(settings_.connect_timeout), total);
    auto endpoints = co_await resolve(connect_host, connect_port, connect_limit, connect_what);
    if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
    own = std::make_unique<KeptStream>(co_await asio::this_coro::executor);
    own->peer = peer;
    arm(own->stream, connect_limit);
    auto [ec, endpoint] = co_await own->stream.async_connect(*endpoints, kAwait);
    if (ec) co_return std::unexpected(failure(HttpStage::Connect, connect_what, ec));
    // Small writes on a kept connection could otherwise wait for the acknowledgement of earlier
    // data. Failure to set the option costs only speed, so it is ignored.
    if (keep) {
      boost::system::error_code ignored;
      own->stream.socket().set_option(tcp::no_delay(true), ignored);
    }
  }
  beast::tcp_stream& stream = own->stream;
  // Every failure from here on closes the connection with `own`.
  const auto failed = [reused](HttpError e) {
    e.on_kept_connection = reused;
    return std::unexpected(std::move(e));
  };

  // The read time-out also bounds each write, so a peer that stops taking
  // data is noticed like one that stops sending it.
  auto io_limit = [&] { return earliest(after(settings_.read_timeout), total); };
  const std::string send_what = "cannot send request to " + url;

  // A proxy needs the full URL to know where to forward, while a peer gets just the path. 11 is
  // Beast's notation for HTTP/1.1.
  http::request<http::empty_body> head{request.method == HttpMethod::Post ? http::verb::post : http::verb::get,
                                       via_proxy ? url : request.target, 11};
  head.set(http::field::host, host_port(request.host, request.port));
  // set replaces a field of the same name, so of duplicates the last one stays, and a caller's
  // Host overrides the one above.
  for (const auto& [name, value] : request.headers) head.set(name, value);
  if (request.body) {
    auto type = request.body->content_type();
    // A content type given by the caller wins over the body's own; the length below is set
    // regardless, so it matches what size() declares.
    if (!type.empty() && head.find(http::field::content_type) == head.end()) head.set(http::field::content_type, type);
    head.content_length(request.body->size());
  } else if (request.method == HttpMethod::Post) {
    // States explicitly that nothing follows, so the receiver need not guess whether a POST has a
    // body.
    head.content_length(0);
  }
  // Added only for a proxied request, so the credentials do not go to a peer contacted directly.
  if (via_proxy && !proxy_->authorization.empty()) head.set(http::field::proxy_authorization, proxy_->authorization);
  head.keep_alive(keep);
  {
    // Signed as the peer will read the head; a body sent whole is hashed too.
    const auto executor = co_await asio::this_coro::executor;
    const auto text = [](auto view) { return std::string_view(view.data(), view.size()); };
    const crypto::SignedRequestHead signed_head{.method = text(head.method_string()),
                                                .target = request.target,
                                                .content_length = text(head[http::field::content_length]),
                                                .message_id = text(head["x-message-id"])};
    // No body is signed as an empty text, while a streamed body yields no value, as its bytes are
    // not known yet.
    const auto whole = request.body ? request.body->whole() : std::optional<std::string_view>("");
    // Comes after the other fields because the signature covers the length and message id already
    // set in the head.
    for (auto& [name, value] : request_signature_for(executor, signed_head, whole)) head.set(name, value);
  }

  // A body held in memory goes out with its head in one write: written
  // apart, the body could wait for the head's acknowledgement.
  const auto in_memory = request.body ? request.body->whole() : std::nullopt;
  if (in_memory) {
    // Takes the fields out of head, which is not used again on this path. The span only refers to
    // the bytes; request.body keeps them alive during the write.
    http::request<http::span_body<const char>> message{std::move(head.base())};
    message.body() = {in_memory->data(), in_memory->size()};
    arm(stream, io_limit());
    auto [ec, n] = co_await http::async_write(stream, message, kAwait);
    if (ec) co_return failed(failure(HttpStage::Send, send_what, ec));
  } else {
    http::request_serializer<http::empty_body> serializer{head};
    arm(stream, io_limit());
    auto [ec, n] = co_await http::async_write_header(stream, serializer, kAwait);
    if (ec) co_return failed(failure(HttpStage::Send, send_what, ec));
  }

  if (request.body && !in_memory) {
    const std::uint64_t declared = request.body->size();
    std::uint64_t written = 0;
    const bool from_file = request.body->sends_from_file();
    // The socket is written directly for stretches, so it must not block.
    if (from_file) {
      boost::system::error_code ec;
      stream.socket().non_blocking(true, ec);
      if (ec) co_return failed(failure(HttpStage::Send, send_what, ec));
    }
    for (;;) {
      // A body may wait as long as its sender is paused; only the writes
      // themselves are bounded.
      stream.expires_never();
      if (from_file) {
        auto stretch = co_await request.body->next_stretch();
        if (!stretch) co_return std::unexpected(failure(HttpStage::Body, send_what, std::move(stretch.error())));
        if (stretch->length == 0) break;
        // Checked before writing, so written never exceeds declared and the subtraction cannot
        // wrap. With 1000 declared and 900 written, a stretch of 101 is refused.
        if (stretch->length > declared - written) {
          co_return std::unexpected(failure(HttpStage::Body, send_what, "body longer than its declared length"));
        }
        // Writes past the Beast stream, whose deadline does not apply here, so the limit is passed
        // along.
        auto sent = co_await runtime::send_file_stretch(stream.socket(), *stretch, {.until = io_limit()});
        if (!sent) co_return failed(failure(HttpStage::Send, send_what, sent.error()));
        written += *sent;
        // Fewer bytes than the stretch promised means the file ended inside it; an offset of 1000
        // with 24 sent is reported as 1024.
        if (*sent < stretch->length) {
          co_return std::unexpected(
              failure(HttpStage::Body, send_what, request.body->stretch_cut_short(stretch->offset + *sent)));
        }
        continue;
      }
      auto piece = co_await request.body->next();
      if (!piece) co_return std::unexpected(failure(HttpStage::Body, send_what, std::move(piece.error())));
      if (piece->empty()) break;
      if (piece->size() > declared - written) {
        co_return std::unexpected(failure(HttpStage::Body, send_what, "body longer than its declared length"));
      }
      arm(stream, io_limit());
      // Each piece in as few writes as the socket takes, not 64 KiB at a time.
      const auto whole = [size = piece->size()](const boost::system::error_code& e, std::size_t done) -> std::size_t {
        return e ? 0 : size - done;
      };
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece->data(), piece->size()), whole, kAwait);
      if (ec) co_return failed(failure(HttpStage::Send, send_what, ec));
      written += n;
    }
    // The peer would still be waiting for the declared rest, so the exchange ends with an error
    // and the connection closes.
    if (written != declared) {
      co_return std::unexpected(
          failure(HttpStage::Body, send_what,
                  "body ended after " + std::to_string(written) + " of " + std::to_string(declared) + " bytes"));
    }
  }

  const std::string receive_what = "no answer from " + url;
  beast::flat_buffer buffer;
  buffer.reserve(kAnswerReadBuffer);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxResponseHead);
  parser.body_limit(settings_.max_response_body.value_or(kMaxResponseBody));
  // Reads piece by piece so that the read time-out limits each wait for data,
  // not the whole answer.
  while (!parser.is_header_done()) {
    arm(stream, io_limit());
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kAwait);
    if (ec) co_return failed(failure(HttpStage::Receive, receive_what, ec));
  }
  // On a connection to be kept the body is read even if the caller does not want it, as leftover
  // bytes would be taken for the start of the next answer.
  const bool read_body = request.read_body || keep;
  while (read_body && !parser.is_done()) {
    arm(stream, io_limit());
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kAwait);
    if (ec) co_return failed(failure(HttpStage::Receive, "cannot read the answer of " + url, ec));
  }

  HttpResponse response;
  auto& message = parser.get();
  // Any status counts as a result: a 404 or 500 comes back as a response, and callers test
  // success() themselves.
  response.status = message.result_int();
  for (const auto& field : message)
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (request.read_body) response.body = std::move(message.body());

  // The peer can still decline, for example with "Connection: close"; the stream is then shut down
  // below and the slot stays empty.
  if (keep && message.keep_alive()) {
    *kept = std::move(own);
    co_return response;
  }
  // The answer is already complete, so a failing shutdown changes nothing for the caller.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return response;
}

asio::awaitable<HttpResult> PeerHttpClient::post_json(std::string host, std::uint16_t port, std::string target,
                                                      std::string json_text) const {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  request.body = json_body(std::move(json_text));
  auto result = co_await send(std::move(request));
  co_return result;
}

asio::awaitable<HttpResult> PeerHttpClient::get(std::string host, std::uint16_t port, std::string target,
                                                std::optional<std::chrono::milliseconds> timeout) const {
  HttpRequest request;
  request.host = std::move(host);
  request.port = port;
  request.target = std::move(target);
  // Bounds the whole exchange from lookup to last byte; without it only the client's own time-outs
  // apply.
  request.timeout = timeout;
  auto result = co_await send(std::move(request));
  co_return result;
}

}  // namespace corvane::net

namespace corvane::net {

// Holds a reference, so the client must outlive this connection.
PeerConnection::PeerConnection(const PeerHttpClient& client) : client_(client) {}

// Defined here because destroying kept_ needs the complete KeptStream type.
PeerConnection::~PeerConnection() = default;

void PeerConnection::close() { kept_.reset(); }

// Takes a builder because an exchange consumes its request, body included; a repeat needs a fresh
// one that starts from the first byte.
asio::awaitable<HttpResult> PeerConnection::send(const std::function<HttpRequest()>& make) {
  auto result = co_await client_.exchange(make(), &kept_);
  // Repeats only what failed on a reused connection without timing out; a failure on a new
  // connection or a time-out goes straight to the caller.
  if (result || !result.error().on_kept_connection || result.error().timed_out) co_return result;
  // The failed exchange had moved the stream out of kept_ and closed it, so this one must connect
  // anew; its result is final.
  auto again = co_await client_.exchange(make(), &kept_);
  co_return again;
}

}  // namespace corvane::net
