/*
 * Drives one TCP connection synchronously: a call blocks until its bytes are written or an answer
 * has arrived. Requests leave as plain text, and answers come back either parsed into a Reply or
 * as raw bytes. A parsed read may pull in more than its own message, so the surplus stays in a
 * shared buffer that later reads take from before they touch the socket. Calls therefore have to
 * follow the order of the exchange on the wire.
 */
#pragma once

// A blocking HTTP/1.1 client for the socket tests: one connection, requests
// written as given, answers parsed by Beast.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace corvane::server::testing {

struct Reply {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
  std::string header(boost::beast::http::field f) const { return std::string(headers[f]); }
  // An absent header reads as an empty string, so a test can compare with "" to check for absence.
  std::string header(std::string_view name) const { return std::string(headers[name]); }
};

class Client {
 public:
  explicit Client(const boost::asio::ip::tcp::endpoint& server, std::optional<boost::asio::ip::address> from = {})
      : socket_(io_) {
    socket_.open(server.protocol());
    // Binding must come between open and connect; port 0 lets the system pick the local port.
    if (from) socket_.bind({*from, 0});
    socket_.connect(server);
  }

  void write_raw(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Ends what this side sends; answers can still be read.
  void shutdown_send() { socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

  Reply read(bool head_request = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // An answer to HEAD may announce a length yet carries no body; without the skip the read would
    // wait for it.
    parser.skip(head_request);
    http::read(socket_, buffer_, parser);
    auto msg = parser.release();
    Reply r;
    r.status = msg.result_int();
    r.headers = msg.base();
    r.body = std::move(msg.body());
    return r;
  }

  // Reads only a head, for interim answers such as 100 Continue.
  unsigned read_interim() {
    namespace http = boost::beast::http;
    http::response_parser<http::empty_body> parser;
    http::read_header(socket_, buffer_, parser);
    return parser.get().result_int();
  }

  Reply request(std::string_view method, std::string_view target, std::string body = {},
                std::string_view content_type = "application/json", std::string extra_headers = {}) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
    if (!content_type.empty()) req += "Content-Type: " + std::string(content_type) + "\r\n";
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Each extra header must bring its own CRLF, since the blank line ending the head follows
    // directly.
    req += extra_headers;
    req += "\r\n";
    write_raw(req);
    if (!body.empty()) write_raw(body);
    return read(method == "HEAD");
  }

  // Bytes that arrive on the connection within `wait` (0 when none do).
  std::size_t pending_bytes(std::chrono::milliseconds wait) {
    // Bytes already buffered have left the socket, so poll would not report them.
    if (buffer_.size() > 0) return buffer_.size();
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    char c;
    // Peeking leaves the byte for the next read. From the socket the result is at most 1, and a
    // closed connection gives 0.
    const auto n = ::recv(socket_.native_handle(), &c, 1, MSG_PEEK);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // True when the server has closed the connection.
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    // Blocks until something arrives, and a data byte that arrives is consumed.
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  void set_host(std::string host) { host_ = std::move(host); }

  // Up to `most` bytes as they arrive, unparsed; empty once the server has
  // closed the connection.
  std::string read_raw(std::size_t most) {
    std::string out;
    if (buffer_.size() > 0) {
      const auto n = std::min(most, buffer_.size());
      out.assign(static_cast<const char*>(buffer_.data().data()), n);
      buffer_.consume(n);
      return out;
    }
    out.resize(most);
    boost::system::error_code ec;
    const auto n = socket_.read_some(boost::asio::buffer(out), ec);
    // Any error gives an empty string, not just a close.
    out.resize(ec ? 0 : n);
    return out;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string host_ = "127.0.0.1";
};

}  // namespace corvane::server::testing
