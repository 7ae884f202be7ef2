/*
 * Runs a GET against a peer and returns once the answer's head is read, leaving the body to be
 * pulled through read_some. Both entry points check the address, connect with connect_to and pass
 * the stream to exchange, which sends the request and wraps the stream in a BeastStreamedResponse.
 * That response owns the connection while it lives. With a StreamedGetConnection the stream
 * travels in a circle: get takes it out of the KeptGetStream, the response uses it, and the
 * response's destructor puts it back. A caller must therefore destroy one response before the next
 * get can reuse its connection.
 */
#include "net/client/streamed_get.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace corvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completions arrive as a tuple with the error code first, so failures are handled as values
// instead of exceptions.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// The head of a file answer is a few hundred bytes.
constexpr std::uint32_t kMaxHead = 64 * 1024;
// Beast reads only as much as the buffer has room for, and an empty buffer
// gets 512 bytes: give it room for large reads of a file body.
constexpr std::size_t kReadBuffer = 256 * 1024;

HttpError failure(HttpStage stage, std::string message, const boost::system::error_code& ec) {
  HttpError e;
  e.stage = stage;
  e.timed_out = ec == beast::error::timeout;
  e.message = std::move(message);
  e.causes.push_back(ec.message());
  return e;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Only parses a literal; a host name is not resolved and fails at the Request stage before any
// connection is made.
std::expected<asio::ip::address, HttpError> peer_address(const std::string& host) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(failure(HttpStage::Request, "not an address: " + host, ec));
  return address;
}

}  // namespace

// Shared by a StreamedGetConnection, which owns it, and its responses, which refer to it weakly.
// The stream is empty while a request has the connection.
struct KeptGetStream {
  std::optional<beast::tcp_stream> stream;
  std::string peer;  // the peer_url it is connected to
};

namespace {

class BeastStreamedResponse final : public StreamedResponse {
 public:
  BeastStreamedResponse(beast::tcp_stream stream, StreamedGetLimits limits, std::weak_ptr<KeptGetStream> home,
                        std::string peer)
      : stream_(std::move(stream)), limits_(limits), home_(std::move(home)), peer_(std::move(peer)) {
    // Beast stops a response body at 8 MB by default, which would cut off larger files.
    parser_.body_limit(boost::none);
    parser_.header_limit(kMaxHead);
    buffer_.reserve(kReadBuffer);
  }

  // Hands the connection back for the next request only when this answer
  // ended cleanly with nothing unread: anything else leaves it out of step.
  ~BeastStreamedResponse() override {
    // The lock fails for a one-off request or when the owner is gone; the socket then closes along
    // with this object.
    const auto home = home_.lock();
    if (!home || !parser_.is_done() || !parser_.keep_alive() || buffer_.size() > 0) return;
    if (!stream_.socket().is_open()) return;
    // Removes the deadline of the last read, so none is left standing on the connection while it
    // waits for its next request.
    stream_.expires_never();
    home->stream.emplace(std::move(stream_));
    home->peer = std::move(peer_);
  }

  asio::awaitable<std::expected<void, HttpError>> read_head() {
    // One deadline for the whole head, however many reads it takes. It starts anew here, after the
    // time exchange allowed for sending.
    stream_.expires_after(limits_.head);
    auto [ec, n] = co_await http::async_read_header(stream_, buffer_, parser_, kAwait);
    if (ec) co_return std::unexpected(failure(HttpStage::Receive, "cannot read the answer", ec));
    co_return std::expected<void, HttpError>{};
  }

  unsigned status() const override { return parser_.get().result_int(); }

  std::optional<std::string> header(std::string_view name) const override {
    const auto& fields = parser_.get();
    const auto it = fields.find(beast::string_view(name.data(), name.size()));
    if (it == fields.end()) return std::nullopt;
    return std::string(it->value());
  }

  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(std::span<char> buf) override {
    // A read can take in framing, such as a chunk header, without yielding body bytes. The loop
    // then reads on, because returning 0 would tell the caller the body has ended.
    while (!parser_.is_done()) {
      // The parser moves data forward and lowers size as it writes, so both are set again before
      // each read.
      parser_.get().body().data = buf.data();
      parser_.get().body().size = buf.size();
      // Restarted for each read, so a long download is not limited as a whole, only its silences.
      stream_.expires_after(limits_.idle);
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, kAwait);
      // Signals that the caller's buffer is full while more body follows, which is the normal way
      // for a piece to end.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return std::unexpected(ec);
      // The parser leaves the unused room in size: with a buffer of 65536 and 15536 left over,
      // 50000 bytes were written.
      const std::size_t got = buf.size() - parser_.get().body().size;
      if (got > 0) co_return got;
    }
    co_return std::size_t{0};
  }

  void cancel() override { stream_.cancel(); }

 private:
  beast::tcp_stream stream_;
  StreamedGetLimits limits_;
  // Where the connection goes back to; empty for a one-off request.
  std::weak_ptr<KeptGetStream> home_;
  std::string peer_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
};

asio::awaitable<std::expected<beast::tcp_stream, HttpError>> connect_to(const asio::ip::address& address,
                                                                        const std::string& host, std::uint16_t port,
                                                                        const StreamedGetLimits& limits) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(limits.connect);
  const tcp::endpoint endpoint(address, port);
  auto [cec] = co_await stream.async_connect(endpoint, kAwait);
  if (cec) co_return std::unexpected(failure(HttpStage::Connect, "cannot connect to " + peer_url(host, port, ""), cec));
  co_return std::move(stream);
}

// Sends the GET on `stream` and waits for the answer's head. `home`: where
// a kept connection goes back to, empty for one closed after the answer.
asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> exchange(
    beast::tcp_stream stream, const asio::ip::address& address, const std::string& host, std::uint16_t port,
    const std::string& target, const Headers& headers, const StreamedGetLimits& limits,
    std::weak_ptr<KeptGetStream> home) {
  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host,
          address.is_v6() ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port));
  // A weak_ptr that never had an owner counts as expired too, so a one-off request asks the peer
  // to close.
  if (home.expired()) req.set(http::field::connection, "close");
  // set replaces a field of the same name, so a caller's header overrides the ones above, and of
  // two equal names the last one stays.
  for (const auto& [k, v] : headers) req.set(k, v);
  stream.expires_after(limits.head);
  auto [wec, wn] = co_await http::async_write(stream, req, kAwait);
  if (wec) co_return std::unexpected(failure(HttpStage::Send, "cannot send the request", wec));

  // The stream moves in before the head is read because body bytes may arrive with the head, and
  // they must stay in the buffer that read_some continues from.
  auto response =
      std::make_unique<BeastStreamedResponse>(std::move(stream), limits, std::move(home), peer_url(host, port, ""));
  auto head = co_await response->read_head();
  // Leaving here destroys the response with its parser unfinished, so the connection is closed and
  // not handed back.
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return std::unique_ptr<StreamedResponse>(std::move(response));
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> streamed_get(
    std::string host, std::uint16_t port, std::string target, std::vector<std::pair<std::string, std::string>> headers,
    StreamedGetLimits limits) {
  const auto address = peer_address(host);
  if (!address) co_return std::unexpected(address.error());
  auto stream = co_await connect_to(*address, host, port, limits);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  // The empty home makes this connection end with its response.
  auto answer = co_await exchange(std::move(*stream), *address, host, port, target, headers, limits, {});
  co_return answer;
}

StreamedGetConnection::StreamedGetConnection() : kept_(std::make_shared<KeptGetStream>()) {}

StreamedGetConnection::~StreamedGetConnection() = default;

asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> StreamedGetConnection::get(
    std::string host, std::uint16_t port, std::string target, std::vector<std::pair<std::string, std::string>> headers,
    StreamedGetLimits limits) {
  const auto address = peer_address(host);
  if (!address) co_return std::unexpected(address.error());
  // This copy keeps the slot alive through the awaits below, even if the StreamedGetConnection is
  // destroyed meanwhile; no member is used after this point.
  const std::shared_ptr<KeptGetStream> kept = kept_;
  std::optional<beast::tcp_stream> reused;
  if (kept->stream && kept->peer == peer_url(host, port, "")) reused.emplace(std::move(*kept->stream));
  // A moved-from stream still leaves the optional filled, so it is cleared here. This also closes
  // a kept connection to a different peer, and an overlapping get finds nothing to take and
  // connects for itself.
  kept->stream.reset();
  if (reused) {
    // The request's parts go by reference and are not moved, since the second attempt below may
    // need them again.
    auto answer = co_await exchange(std::move(*reused), *address, host, port, target, headers, limits, kept);
    // A peer that closed the kept connection meanwhile fails it before the
    // head; a silent one is not waited for twice.
    if (answer || answer.error().timed_out) co_return answer;
  }
  auto stream = co_await connect_to(*address, host, port, limits);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  boost::system::error_code ignored;
  // Sends small requests without waiting to gather more data. It only affects speed, so a failure
  // to set it does not stop the request.
  stream->socket().set_option(tcp::no_delay(true), ignored);
  auto answer = co_await exchange(std::move(*stream), *address, host, port, target, headers, limits, kept);
  co_return answer;
}

}  // namespace corvane::net
