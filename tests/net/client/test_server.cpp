/*
 * Accepts loopback connections in one coroutine and serves each in a coroutine of its own, which
 * reads a request, records it, asks the handler for an answer and then writes, closes or hangs.
 * The coroutines share one Impl, whose mutex guards the handler, the request log and the list of
 * open streams, so the owner can read or change them between requests. Stopping closes the
 * sockets, and the pending operations then fail and end their coroutines.
 */
#include "net/client/test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <mutex>

namespace corvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Errors come back as the first tuple element instead of being thrown, so a closed socket ends a
// loop through a plain check.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// Matches names without regard to case and returns the first match when a header is repeated. A
// header present with an empty value gives an empty string, not nullopt.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct TestHttpServer::Impl {
  explicit Impl(const asio::any_io_executor& ex) : acceptor(ex) {}

  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  Handler handler;
  std::vector<RecordedRequest> requests;
  // Weak, so this list does not keep a finished connection's socket open; the serving coroutine
  // owns the stream.
  std::vector<std::weak_ptr<beast::tcp_stream>> open;
  unsigned accepted = 0;
  bool stopped = false;

  // The coroutines own the server through `self`, from the moment they are
  // made, even when the loop never gets to run them.
  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    auto& acceptor = self->acceptor;
    auto& mutex = self->mutex;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      unsigned connection = 0;
      {
        std::lock_guard lock(mutex);
        // An accept may complete just before stop() closes the acceptor. Returning here drops the
        // new stream, which stop() could not have found in the list.
        if (self->stopped) co_return;
        self->open.push_back(stream);
        connection = ++self->accepted;
      }
      asio::co_spawn(acceptor.get_executor(), serve(self, stream, connection), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<beast::tcp_stream> stream,
                                     unsigned connection) {
    // Lives as long as the connection, since a read may take in bytes of the next request that the
    // following serve_one must see.
    beast::flat_buffer buffer;
    for (;;) {
      const bool again = co_await serve_one(self, stream, buffer, connection);
      if (!again) co_return;
    }
  }

  // One request; true when its answer kept the connection open.
  static asio::awaitable<bool> serve_one(std::shared_ptr<Impl> self, std::shared_ptr<beast::tcp_stream> stream,
                                         beast::flat_buffer& buffer, unsigned connection) {
    http::request_parser<http::string_body> parser;
    // Raises Beast's default request limit of 1 MiB to 64 MiB.
    parser.body_limit(64 * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(*stream, buffer, parser, kAwait);
    if (ec) co_return false;
    auto& req = parser.get();
    RecordedRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    for (const auto& f : req) recorded.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    recorded.body = req.body();
    recorded.connection = connection;
    Handler h;
    {
      std::lock_guard lock(self->mutex);
      // Logged before the handler and any delay, so a request that is then dropped or left hanging
      // still counts.
      self->requests.push_back(recorded);
      h = self->handler;
    }
    // Called on a copy with the mutex released, so a handler may itself call requests() or
    // set_handler() without deadlock.
    TestAnswer answer = h ? h(recorded) : TestAnswer::ok();
    // The delay comes before the switch and so applies to closing and hanging too.
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(stream->get_executor(), answer.delay);
      co_await timer.async_wait(kAwait);
    }
    switch (answer.kind) {
      case TestAnswer::Kind::Close: {
        boost::system::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->socket().close(ignored);
        co_return false;
      }
      case TestAnswer::Kind::Hang: {
        // Waits for the peer to go away or the server to stop.
        char byte;
        // Bytes that arrive are discarded; only a read error, such as the one caused by stop()
        // closing the socket, ends the wait.
        for (;;) {
          auto [rec, got] = co_await stream->socket().async_read_some(asio::buffer(&byte, 1), kAwait);
          if (rec) co_return false;
        }
      }
      case TestAnswer::Kind::Answer:
        break;
    }
    http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    res.body() = answer.body;
    res.keep_alive(answer.keep_open);
    // Sets Content-Length from the body, so it must follow the body assignment. On a kept
    // connection the client needs it to find the answer's end.
    res.prepare_payload();
    auto [wec, written] = co_await http::async_write(*stream, res, kAwait);
    if (answer.keep_open && !wec) co_return true;
    boost::system::error_code ignored;
    // Ends the sending side after the answer; the socket itself closes when the coroutines release
    // the stream.
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return false;
  }
};

TestHttpServer::TestHttpServer(const asio::any_io_executor& executor, Handler handler)
    : impl_(std::make_shared<Impl>(executor)) {
  impl_->handler = std::move(handler);
  // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  // Listening starts before the accept coroutine runs, so a client may connect as soon as the
  // constructor returns.
  impl_->acceptor.listen();
  asio::co_spawn(executor, Impl::accept_loop(impl_), asio::detached);
}

TestHttpServer::~TestHttpServer() { stop(); }

// Asks the live acceptor, so call it before stop(); on a closed acceptor local_endpoint() throws.
std::uint16_t TestHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void TestHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

// May be called again, as the destructor does after an explicit stop: the list is then empty and
// the acceptor already closed.
void TestHttpServer::stop() {
  std::vector<std::weak_ptr<beast::tcp_stream>> open;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    open.swap(impl_->open);
  }
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  for (auto& weak : open) {
    // The lock fails for connections whose coroutine has already ended, and these are skipped.
    if (auto stream = weak.lock()) stream->socket().close(ignored);
  }
}

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace corvane::testing
