#pragma once

// Requests and answers of the peer HTTP service as handlers see them: a
// handler is a coroutine from a request (with the client's address) to an
// answer, so it runs without sockets in tests. The server does the I/O.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/runtime/send_file.hpp"

namespace corvane::server {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The body of a request whose route consumes it as a stream.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to buf.size() bytes of the body; 0 once the body has ended.
  virtual boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_some(
      std::span<char> buf) = 0;
  // The declared length; none for a chunked body.
  virtual std::optional<std::uint64_t> content_length() const = 0;

  // What went wrong moving body bytes into a file: reading the connection
  // or writing the file.
  struct MoveFault {
    bool in_file = false;
    boost::system::error_code error;
  };
  using Moved = std::expected<std::size_t, MoveFault>;
  // Moves up to `max` body bytes from the connection into `fd` at `offset`
  // without copying them through this process; 0 once the body has ended.
  // None when this reader cannot do that now (or at all): the caller then
  // uses read_some.
  virtual boost::asio::awaitable<std::optional<Moved>> move_into(int /*fd*/, std::uint64_t /*offset*/,
                                                                 std::size_t /*max*/) {
    co_return std::nullopt;
  }
};

struct PeerRequest {
  // Head and, for routes that read it whole, the body (already within the
  // size limit). Empty body for streaming routes.
  http::request<http::string_body> message;
  tcp::endpoint client;
  // The percent-decoded `{name}` segment of a route that has one.
  std::string param;
  // Streaming routes only; nullptr otherwise.
  BodyReader* body = nullptr;
  // The paired device whose valid signature the request carries (set before
  // the handler runs); empty for an unsigned request.
  std::string signed_by;
};

// An answer body produced piece by piece (files), so it is never held whole.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // The next bytes into buf; 0 only at the end, an error when reading failed.
  virtual boost::asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read(std::span<char> buf) = 0;
  // A source that reads an open file may hand out stretches of it instead,
  // which the connection sends straight from the file.
  virtual bool sends_from_file() const { return false; }
  // The next stretch, at most `most` bytes, after the same checks as read();
  // length 0 at the end.
  virtual boost::asio::awaitable<std::expected<runtime::FileStretch, boost::system::error_code>> next_stretch(
      std::uint64_t /*most*/) {
    co_return std::unexpected(make_error_code(boost::system::errc::operation_not_supported));
  }
  // `sent` bytes of the last stretch of `asked` went out; fewer when the
  // file ended first.
  virtual void stretch_sent(std::uint64_t /*asked*/, std::uint64_t /*sent*/) {}
};

struct PeerResponse {
  http::status status = http::status::ok;
  http::fields headers;
  std::string body;
  // When set, the body comes from here and `body` is unused.
  std::shared_ptr<ByteSource> stream;

  std::uint64_t body_size() const { return stream ? stream->size() : body.size(); }
};

// Answers shared by the handlers.
PeerResponse empty_response(http::status status);
PeerResponse text_response(http::status status, std::string text);
// `json_text` is sent as is, with content-type application/json.
PeerResponse json_response(http::status status, std::string json_text);
// A generic value, written compactly; invalid UTF-8 becomes U+FFFD.
PeerResponse json_value_response(const nlohmann::json& value);
// {"ok":true}
PeerResponse ok_response();

// The address as the peer table keeps it: IPv4 dotted text, an IPv4-mapped
// IPv6 address as its IPv4 form.
std::string address_text(const boost::asio::ip::address& address);
// 127.x.x.x, ::1, or an IPv4-mapped 127.x.x.x.
bool is_loopback_address(const boost::asio::ip::address& address);
// The path part of a request target, undecoded.
std::string_view target_path(std::string_view target);

}  // namespace corvane::server
