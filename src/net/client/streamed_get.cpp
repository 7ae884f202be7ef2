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

class BeastStreamedResponse final : public StreamedResponse {
 public:
  BeastStreamedResponse(beast::tcp_stream stream, StreamedGetLimits limits)
      : stream_(std::move(stream)), limits_(limits) {
    parser_.body_limit(boost::none);
    parser_.header_limit(kMaxHead);
    buffer_.reserve(kReadBuffer);
  }

  asio::awaitable<std::expected<void, HttpError>> read_head() {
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
    while (!parser_.is_done()) {
      parser_.get().body().data = buf.data();
      parser_.get().body().size = buf.size();
      stream_.expires_after(limits_.idle);
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, kAwait);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return std::unexpected(ec);
      const std::size_t got = buf.size() - parser_.get().body().size;
      if (got > 0) co_return got;
    }
    co_return std::size_t{0};
  }

  void cancel() override { stream_.cancel(); }

 private:
  beast::tcp_stream stream_;
  StreamedGetLimits limits_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
};

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<StreamedResponse>, HttpError>> streamed_get(
    std::string host, std::uint16_t port, std::string target, std::vector<std::pair<std::string, std::string>> headers,
    StreamedGetLimits limits) {
  boost::system::error_code parse_ec;
  const auto address = asio::ip::make_address(host, parse_ec);
  if (parse_ec) co_return std::unexpected(failure(HttpStage::Request, "not an address: " + host, parse_ec));
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(limits.connect);
  const tcp::endpoint endpoint(address, port);
  auto [cec] = co_await stream.async_connect(endpoint, kAwait);
  if (cec) co_return std::unexpected(failure(HttpStage::Connect, "cannot connect to " + peer_url(host, port, ""), cec));

  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host,
          address.is_v6() ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port));
  req.set(http::field::connection, "close");
  for (const auto& [k, v] : headers) req.set(k, v);
  stream.expires_after(limits.head);
  auto [wec, wn] = co_await http::async_write(stream, req, kAwait);
  if (wec) co_return std::unexpected(failure(HttpStage::Send, "cannot send the request", wec));

  auto response = std::make_unique<BeastStreamedResponse>(std::move(stream), limits);
  auto head = co_await response->read_head();
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return std::unique_ptr<StreamedResponse>(std::move(response));
}

}  // namespace corvane::net
