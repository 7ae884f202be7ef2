/*
 * Serves the front end over HTTP on the loopback address and carries its calls and events over
 * WebSockets. Server accepts connections, and each runs serve on its own strand, where requests
 * are answered through handle_ui_request until the connection ends or upgrades. An upgrade becomes
 * a Session, which passes calls to the on_call hook and queues answers and events for a single
 * writer. Events and answers may come from other threads, so both end in a post to the session's
 * strand.
 */
#include "shell/ui_server.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "common/json/writer.hpp"
#include "common/util/secrets.hpp"
#include "shell/assets.hpp"
#include "shell/http_pages.hpp"
#include "shell/ui_requests.hpp"

namespace corvane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Limits on what a page may send: requests carry no bodies, bridge frames
// may carry a pasted image as a data URL.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxBridgeFrame = 128 * 1024 * 1024;
// Out of descriptors (or any other accept failure) the loop waits this long
// instead of spinning on the same error.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A transfer holds one buffer of this size, however long the file is.
constexpr std::size_t kFileChunk = 256 * 1024;

class Session;

class Server final : public UiServer, public std::enable_shared_from_this<Server> {
 public:
  // The acceptor has a strand of its own, so stop() never closes it while
  // the accept loop uses it on another thread.
  Server(asio::io_context& io, UiServerHooks hooks)
      : io_(io), acceptor_(asio::make_strand(io)), hooks_(std::move(hooks)) {
    auth_.token = util::random_hex_secret(32);
    if (!hooks_.assets) hooks_.assets = find_asset;
  }

  // Port 0 lets the system choose, hence the read-back. auth_ is complete before the accept loop
  // starts, so no request is checked against a missing port. A failing bind or listen throws to
  // the caller of start().
  void listen(std::uint16_t port) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    auth_.port = acceptor_.local_endpoint().port();
    asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
  }

  std::uint16_t port() const override { return auth_.port; }
  const std::string& token() const override { return auth_.token; }
  std::string url() const override {
    return "http://127.0.0.1:" + std::to_string(auth_.port) + "/?token=" + auth_.token;
  }
  void emit(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // Ends the accepting alone; connections already open go on until they close or fail.
  void stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
    });
  }

  // Read from many strands without a lock, which holds as long as auth_ and hooks_ stay unchanged
  // once listen() has run.
  const UiAuth& auth() const { return auth_; }
  const UiServerHooks& hooks() const { return hooks_; }
  void add(const std::shared_ptr<Session>& s);
  void remove(Session* s);

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self);

  // Not owned: the io_context must outlive the server.
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  UiServerHooks hooks_;
  UiAuth auth_;
  std::mutex mutex_;
  // Guarded by mutex_. Weak because a Session owns a reference to the Server; strong ones here
  // would form a cycle.
  std::vector<std::weak_ptr<Session>> sessions_;
};

// One bridge connection: reads call frames, writes answers and events in
// order. The stream's executor is the connection's strand: reads, writes,
// time-outs and the teardown all run on it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // strand_ is taken from the member ws_, as the argument has been moved away by then, so ws_ must
  // stay declared before strand_.
  Session(websocket::stream<beast::tcp_stream> ws, std::string label, std::shared_ptr<Server> server)
      : ws_(std::move(ws)), strand_(ws_.get_executor()), label_(std::move(label)), server_(std::move(server)) {}

  const std::string& label() const { return label_; }

  bool listens(std::string_view event) {
    std::lock_guard lock(mutex_);
    return listened_.contains(std::string(event));
  }

  // Callable from any thread, since the queue is touched on the strand alone. A size of one after
  // the push means no writer is running; a longer queue is already being drained.
  void send(std::string frame) {
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->queue_.push_back(std::move(frame));
      if (self->queue_.size() == 1) asio::co_spawn(self->strand_, self->write_loop(), asio::detached);
    });
  }

  // Reads until an error, which includes a normal close. After the loop on_connection reports the
  // end and the session leaves the server's list.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    ws_.read_message_max(kMaxBridgeFrame);
    // An answer goes out as one frame: cut into 4 KiB fragments, a listing
    // of tens of MiB took thousands of writes.
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    if (server_->hooks().on_connection) server_->hooks().on_connection(label_, true);
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      handle_frame(text);
    }
    if (server_->hooks().on_connection) server_->hooks().on_connection(label_, false);
    server_->remove(this);
  }

 private:
  // The frame being written stays at the front until it is sent: that keeps its bytes alive for
  // async_write, and keeps the queue from looking empty, so send() starts no second writer. A
  // push_back on a deque leaves references to its elements valid.
  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    while (!queue_.empty()) {
      ws_.text(true);
      auto [ec, n] = co_await ws_.async_write(asio::buffer(queue_.front()), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        queue_.clear();
        co_return;
      }
      queue_.pop_front();
    }
  }

  // The payload is pasted in unchanged, so it must already be JSON. An empty one for call 7 sends
  // {"type":"result","id":7,"ok":true,"value":null}.
  void answer(std::int64_t id, bool ok, std::string_view payload_json) {
    std::string frame = "{\"type\":\"result\",\"id\":" + std::to_string(id) +
                        (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
    frame += payload_json.empty() ? "null" : payload_json;
    frame += '}';
    send(std::move(frame));
  }

  void handle_frame(const std::string& text) {
    // With exceptions off, bad JSON becomes a discarded value, which is_object() rejects.
    auto frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("type", "") != "call" || !frame.contains("id") ||
        !frame["id"].is_number_integer() || !frame.contains("cmd") || !frame["cmd"].is_string()) {
      return;  // not a call: nothing to answer
    }
    const std::int64_t id = frame["id"].get<std::int64_t>();
    const std::string cmd = frame["cmd"].get<std::string>();
    const nlohmann::json& args = frame.contains("args") ? frame["args"] : nlohmann::json::object();
    if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
      const auto event = args.is_object() ? args.value("event", "") : "";
      if (event.empty()) {
        answer(id, false, "\"missing event name\"");
        return;
      }
      // emit reads listened_ through listens(), possibly on another thread. The set changes before
      // the answer is queued, and send() merely posts, so it does not take this lock again.
      std::lock_guard lock(mutex_);
      if (cmd == "plugin:event|listen") {
        listened_.insert(event);
      } else {
        listened_.erase(event);
      }
      send("{\"type\":\"result\",\"id\":" + std::to_string(id) +
           ",\"ok\":true,\"value\":" + std::to_string(++listener_ids_) + "}");
      return;
    }
    // The weak pointer lets a call outlive its connection: an answer that comes after the session
    // is gone is dropped.
    std::weak_ptr<Session> weak = shared_from_this();
    server_->hooks().on_call(
        BridgeCall{label_, cmd, args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
        [weak, id](bool ok, std::string payload) {
          if (auto s = weak.lock()) s->answer(id, ok, payload);
        });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::any_io_executor strand_;
  std::string label_;
  std::shared_ptr<Server> server_;
  std::deque<std::string> queue_;
  std::mutex mutex_;
  std::set<std::string> listened_;
  std::int64_t listener_ids_ = 0;
};

void Server::add(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mutex_);
  sessions_.push_back(s);
}

// Also sweeps out entries whose session has already been destroyed.
void Server::remove(Session* s) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [s](const std::weak_ptr<Session>& w) {
    auto p = w.lock();
    return !p || p.get() == s;
  });
}

// An empty label means all windows. The sessions are collected under the server's lock and asked
// after it is released, so emit does not hold both mutexes at once; the strong pointers keep the
// sessions alive meanwhile.
void Server::emit(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : sessions_) {
      if (auto s = w.lock(); s && (label.empty() || s->label() == label)) targets.push_back(std::move(s));
    }
  }
  if (targets.empty()) return;
  std::string frame = "{\"type\":\"event\",\"event\":";
  json::append_string(frame, event);
  frame += ",\"payload\":";
  frame += payload_json.empty() ? std::string_view("null") : payload_json;
  frame += '}';
  for (auto& s : targets) {
    if (s->listens(event)) s->send(frame);
  }
}

// Writes the header, then the file's bytes in pieces; false when the
// connection cannot go on.
asio::awaitable<bool> stream_file(beast::tcp_stream& stream, http::response_header<>& head, FileBody& file) {
  http::response<http::buffer_body> res{std::move(head)};
  http::response_serializer<http::buffer_body> sr{res};
  res.body().data = nullptr;
  // Tells the serializer that data will follow, so the header can go out before the first read of
  // the file.
  res.body().more = true;
  auto [ec0, n0] = co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
  bool ok = !ec0;
  std::vector<char> buf(kFileChunk);
  std::uint64_t offset = file.offset, left = file.length;
  while (ok && left > 0) {
    // With full reads, a 600 KiB file goes out as 256, 256 and 88 KiB.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    const ssize_t got = ::pread(file.fd.get(), buf.data(), want, static_cast<off_t>(offset));
    if (got <= 0) {
      ok = false;  // the file shrank: end the connection rather than send short
      break;
    }
    res.body().data = buf.data();
    res.body().size = static_cast<std::size_t>(got);
    res.body().more = true;
    auto [ec, n] = co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
    // need_buffer is no failure: the serializer has used up this piece and asks for the next.
    if (ec && ec != http::error::need_buffer) ok = false;
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  file.fd.reset();
  if (ok) {
    // No data and no more to come lets the serializer finish the message.
    res.body().data = nullptr;
    res.body().more = false;
    auto [ec, n] = co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
    ok = !ec;
  }
  co_return ok;
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Server> server) {
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests, because a read may already bring in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    stream.expires_after(server->hooks().idle_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Off while answering, so a long download is not cut, and off for a WebSocket, which has its
    // own time-outs.
    stream.expires_never();
    Request req = parser.release();
    UiOutcome outcome = handle_ui_request(req, server->auth(), server->hooks().assets);

    if (auto* upgrade = std::get_if<BridgeUpgrade>(&outcome)) {
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      auto [aec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
      if (aec) co_return;
      auto session = std::make_shared<Session>(std::move(ws), std::move(upgrade->label), server);
      server->add(session);
      co_await session->run();
      co_return;
    }
    auto& answer = std::get<UiAnswer>(outcome);
    bool keep = req.keep_alive() && !answer.close;
    if (answer.file) {
      const bool streamed = co_await stream_file(stream, answer.response.base(), *answer.file);
      keep = keep && streamed;
    } else {
      co_await http::async_write(stream, answer.response, asio::as_tuple(asio::use_awaitable));
    }
    if (!keep) co_return;
  }
}

asio::awaitable<void> Server::accept_loop(std::shared_ptr<Server> self) {
  for (;;) {
    // Each connection lives on a strand of its own, its socket bound to it.
    auto strand = asio::make_strand(self->io_);
    auto [ec, socket] = co_await self->acceptor_.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // This is how the loop ends after stop(); other errors are waited out and retried.
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
      asio::steady_timer pause(self->acceptor_.get_executor(), kAcceptBackoff);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // A small answer must not wait behind the event written just before it.
    beast::error_code nodelay;
    // A failure here costs speed, not correctness, so the error is ignored.
    socket.set_option(tcp::no_delay(true), nodelay);
    asio::co_spawn(strand, serve(std::move(socket), self), asio::detached);
  }
}

}  // namespace

// listen() is a step of its own because shared_from_this needs the finished shared_ptr.
std::shared_ptr<UiServer> UiServer::start(asio::io_context& io, std::uint16_t port, UiServerHooks hooks) {
  auto server = std::make_shared<Server>(io, std::move(hooks));
  server->listen(port);
  return server;
}

}  // namespace corvane::shell
