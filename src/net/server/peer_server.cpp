#include "net/server/peer_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/runtime/wake.hpp"
#include "common/util/files.hpp"
#include "common/util/unique_fd.hpp"
#include "core/app/app_handle.hpp"
#include "net/server/http_types.hpp"
#include "net/server/routes.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Pieces in which streamed answers are read and sent.
constexpr std::size_t kStreamChunk = 256 * 1024;
// Most of a file sent between two looks at its source: a paused or
// cancelled download stops within about this many bytes.
constexpr std::uint64_t kFileStretchBytes = 1024 * 1024;
// Body bytes taken straight from the socket before one read goes through
// the executor again.
constexpr std::uint64_t kTakenAtOnceBytes = 16 * 1024 * 1024;
// Pipe room asked for on the way of body bytes from socket to file: each
// move takes at most this much. The system may grant less.
constexpr int kBodyPipeBytes = 1024 * 1024;
// The piece in which body bytes pass through memory from a pipe the file
// refused.
constexpr std::size_t kThroughMemoryBytes = 16 * 1024;
// While a body is moved, the socket reports itself readable only once this
// much of the body (or all that is left of it) has come, or its receive
// window is full (the system caps the mark at half its largest buffer and
// keeps the window within it). A fast body then costs one wake-up per
// window rather than one per few packets, and the packets that come while
// the moves write the file wake no thread: a smaller mark, which a busy
// receiver's queue stays above, would have every packet wake one.
constexpr int kBodyLowWaterBytes = 4 * 1024 * 1024;
// ... but never holds back bytes longer than this: a sender that slows or
// stops has what it sent taken all the same, long before its deadline.
constexpr auto kLowWaterPatience = std::chrono::milliseconds(20);
// Room kept in a connection's read buffer: the parser reads at most what
// fits, so a small buffer would take a large body in tiny pieces.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// After refusing a request whose body was not read, the rest of the body is
// taken and dropped for this long, so the client still sees the answer
// instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// ... and at most this much of it, so a fast sender cannot keep us draining.
constexpr std::size_t kLingerBytes = 128 * 1024 * 1024;
// Pause after an accept failure that may pass (descriptors or memory short).
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

struct Server {
  Server(ServerContext c, Router r, tcp::acceptor a, ServerLimits l)
      : ctx(std::move(c)),
        router(std::move(r)),
        acceptor(std::move(a)),
        limits(l),
        slots(ctx.app->runtime(), limits.max_connections) {}
  ServerContext ctx;
  Router router;
  tcp::acceptor acceptor;
  const ServerLimits limits;
  runtime::Semaphore slots;
  std::shared_ptr<ServingLoad> load = std::make_shared<ServingLoad>();
  std::mutex mutex;
  // Open connections by client address; guarded by mutex.
  std::unordered_map<std::string, std::size_t> per_address;
};

// A connection's share of both caps, given back however it ends: answered,
// failed, thrown out of, or destroyed unfinished with its coroutine.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<Server> server, runtime::Permit permit)
      : server_(std::move(server)), permit_(std::move(permit)) {}
  ConnectionSlot(ConnectionSlot&& o) noexcept
      : server_(std::move(o.server_)), permit_(std::move(o.permit_)), address_(std::move(o.address_)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (!server_ || !address_) return;
    {
      std::lock_guard lock(server_->mutex);
      auto it = server_->per_address.find(*address_);
      if (--it->second == 0) server_->per_address.erase(it);
    }
    --server_->load->open_connections;
  }

  // Counts the connection for its client; false when that address already
  // holds all the connections it may.
  bool admit(std::string address) {
    {
      std::lock_guard lock(server_->mutex);
      auto& count = server_->per_address[address];
      if (count >= server_->limits.max_per_address) {
        if (count == 0) server_->per_address.erase(address);
        return false;
      }
      ++count;
    }
    ++server_->load->open_connections;
    address_ = std::move(address);
    return true;
  }

  const Server& server() const { return *server_; }

 private:
  // Declared first, so the permit is released before the server can go.
  std::shared_ptr<Server> server_;
  runtime::Permit permit_;
  std::optional<std::string> address_;
};

// The minimum rate of a request body. Each read may wait only for what is
// left of the current window, and a window that brought its bytes (or the
// rest of the body) starts the next; only time spent waiting on the client
// counts, not the handler's own work between reads. A pausable body, once
// begun, has windows of the paused-sender bound instead.
class BodyPace {
 public:
  BodyPace(const ServerLimits& limits, bool pausable) : limits_(limits), pausable_(pausable) {}

  // Starts a wait; answers how long it may last.
  std::chrono::milliseconds start() {
    const auto window = pausable_ && total_ > 0 ? limits_.paused_body_silence : limits_.body_window;
    started_ = Clock::now();
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(window - waited_),
                    std::chrono::milliseconds(0));
  }

  // Starts a wait of the stream's next read.
  void arm(beast::tcp_stream& stream) { stream.expires_after(start()); }

  void took(std::size_t n) {
    waited_ += Clock::now() - started_;
    took_at_once(n);
  }

  // Bytes the socket already held: no wait to count.
  void took_at_once(std::size_t n) {
    total_ += n;
    in_window_ += n;
    if (in_window_ >= limits_.body_window_bytes) {
      in_window_ = 0;
      waited_ = Clock::duration::zero();
    }
  }

 private:
  const ServerLimits& limits_;
  bool pausable_;
  Clock::time_point started_{};
  Clock::duration waited_{};
  std::uint64_t total_ = 0;
  std::uint64_t in_window_ = 0;
};

// What becomes of the connection after an answer.
enum class After { KeepOpen, Linger };

bool expects_continue(const http::request_header<>& head) {
  const auto v = head[http::field::expect];
  return head.version() >= 11 && v.size() == 12 && beast::iequals(v, "100-continue");
}

asio::awaitable<bool> send_continue(beast::tcp_stream& stream, const ServerLimits& limits) {
  http::response<http::empty_body> res{http::status::continue_, 11};
  stream.expires_after(limits.write_idle);
  auto [ec, n] = co_await http::async_write(stream, res, kTuple);
  co_return !ec;
}

// Reads what `socket` holds, up to `size` bytes, without waiting; 0 when it
// holds nothing yet. An end is left for the next wait to see; a failure is
// kept in `failed` for the caller to report once the bytes before it are
// taken.
std::size_t take_ready(tcp::socket& socket, char* into, std::size_t size, error_code& failed) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(socket.native_handle(), into + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) failed = error_code(errno, boost::system::system_category());
    break;
  }
  return got;
}

// The socket's receive low-water mark while a body is moved, and the one
// timer of the moves' waits. The mark stays raised between waits, so the
// bytes that come while the reader moves the last ones wake nobody either.
// The timer lowers the mark once a wait has lasted kLowWaterPatience and
// closes the socket when a wait outlasts its deadline. It is armed once at a
// time and re-armed only while a wait goes on, so a fast body's waits cost no
// timer work each. Its state outlives the reader, for a timer that fired just
// before the reader ended.
class BodyWaits {
 public:
  explicit BodyWaits(tcp::socket& socket)
      : timer_(socket.get_executor()), state_(std::make_shared<State>(socket, timer_)) {}
  BodyWaits(const BodyWaits&) = delete;
  BodyWaits& operator=(const BodyWaits&) = delete;
  ~BodyWaits() {
    lower();
    state_->alive = false;
  }

  // Before a wait of at most `may_wait` for `left` more body bytes. Only a
  // wait long enough to lower the mark again before it ends raises it, so
  // no byte that came is left unread when the body's deadline passes.
  void start(std::uint64_t left, std::chrono::milliseconds may_wait) {
    State& s = *state_;
    const auto now = Clock::now();
    const int mark = may_wait > 2 * kLowWaterPatience ? mark_for(left) : 1;
    const bool raised = set(s, mark) && mark > 1;
    s.waiting = true;
    s.timed_out = false;
    s.deadline = now + may_wait;
    s.lower_at = raised ? now + kLowWaterPatience : Clock::time_point::max();
    schedule(state_);
  }

  // After the wait; true when its deadline closed the socket.
  bool ended() {
    state_->waiting = false;
    return state_->timed_out;
  }

  // Between waits nobody waits on the mark: it only spares wake-ups.
  void hold(std::uint64_t left) { set(*state_, mark_for(left)); }

  // Back to the system's mark: the body is done with, or read otherwise.
  void lower() { set(*state_, 1); }

 private:
  struct State {
    State(tcp::socket& s, asio::steady_timer& t) : socket(&s), fd(s.native_handle()), timer(&t) {}
    tcp::socket* socket;
    int fd;
    int mark = 1;
    bool alive = true;
    bool waiting = false;
    bool timed_out = false;
    Clock::time_point deadline{};
    Clock::time_point lower_at{};
    // The reader's; touched only while alive.
    asio::steady_timer* timer;
    // When the timer fires, if armed; a handler of an earlier arming sees
    // another generation and does nothing.
    std::optional<Clock::time_point> armed_at;
    unsigned generation = 0;
  };

  static int mark_for(std::uint64_t left) {
    return static_cast<int>(std::min<std::uint64_t>(left, kBodyLowWaterBytes));
  }

  // Arms the timer for the wait's next moment (lowering the mark, or its
  // deadline).
  static void schedule(const std::shared_ptr<State>& state) {
    State& s = *state;
    const auto at = std::min(s.lower_at, s.deadline);
    // A timer that fires first looks again then.
    if (s.armed_at && *s.armed_at <= at) return;
    s.armed_at = at;
    const unsigned generation = ++s.generation;
    s.timer->expires_at(at);
    s.timer->async_wait([state, generation](const error_code& ec) { fired(state, generation, ec); });
  }

  static void fired(const std::shared_ptr<State>& state, unsigned generation, const error_code& ec) {
    State& s = *state;
    if (generation != s.generation) return;
    s.armed_at.reset();
    if (ec || !s.alive || !s.waiting) return;
    const auto now = Clock::now();
    if (now >= s.deadline) {
      s.timed_out = true;
      error_code ignored;
      s.socket->close(ignored);
      return;
    }
    if (now >= s.lower_at) {
      set(s, 1);
      s.lower_at = Clock::time_point::max();
    }
    schedule(state);
  }

  // Lowering the mark wakes a waiter at once when bytes are there. False
  // when the system refuses the mark (the waits then go as before) or the
  // socket is closed already.
  static bool set(State& state, int mark) {
    if (state.mark == mark) return true;
    if (!state.socket->is_open() || state.socket->native_handle() != state.fd) return false;
    if (::setsockopt(state.fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0) return false;
    state.mark = mark;
    return true;
  }

  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The body of a streaming route, read from the connection as asked.
class StreamReader final : public BodyReader {
 public:
  StreamReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>* parser,
               bool expect_continue, const ServerLimits& limits, bool pausable)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        expect_continue_(expect_continue),
        limits_(limits),
        pace_(limits, pausable) {}

  asio::awaitable<std::expected<std::size_t, error_code>> read_some(std::span<char> buf) override {
    if (finished() || buf.empty()) co_return std::size_t{0};
    if (waits_) waits_->lower();
    if (expect_continue_) {
      expect_continue_ = false;
      const bool sent = co_await send_continue(stream_, limits_);
      if (!sent) co_return std::unexpected(error_code(asio::error::broken_pipe));
    }
    for (;;) {
      pace_.arm(stream_);
      settle_direct();
      if (direct_left_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *direct_left_));
        // What the socket holds already is taken at once; only an empty
        // socket costs a wait, and the wait's bytes are topped up with what
        // came meanwhile, so a fast body fills the buffer in few wake-ups.
        // Every so often the read goes through the executor all the same,
        // so a body that never lets up still lets other work on its thread run.
        if (failed_) co_return std::unexpected(failed_);
        std::size_t got = 0;
        if (taken_at_once_ < kTakenAtOnceBytes) got = take_ready(stream_.socket(), buf.data(), want, failed_);
        if (got == 0 && failed_) co_return std::unexpected(failed_);
        taken_at_once_ += got;
        if (got == 0) {
          auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf.data(), want), kTuple);
          if (ec) co_return std::unexpected(ec);
          got = n + take_ready(stream_.socket(), buf.data() + n, want - n, failed_);
          taken_at_once_ = 0;
        }
        pace_.took(got);
        *direct_left_ -= got;
        co_return got;
      }
      auto& body = parser_->get().body();
      body.data = buf.data();
      body.size = buf.size();
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, *parser_, kTuple);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return std::unexpected(ec);
      const std::size_t got = buf.size() - parser_->get().body().size;
      pace_.took(got);
      if (got > 0 || parser_->is_done()) co_return got;
    }
  }

  // Socket to pipe to file, so body bytes never pass through this process.
  // Only bytes of a known length past the parser go this way; a socket or
  // file that refuses splice sends this body and the rest through read_some.
  asio::awaitable<std::optional<Moved>> move_into(int fd, std::uint64_t offset, std::size_t max) override {
    if (finished()) co_return Moved(0);
    if (refused_ || max == 0) co_return std::nullopt;
    if (expect_continue_) {
      expect_continue_ = false;
      const bool sent = co_await send_continue(stream_, limits_);
      if (!sent) co_return stream_fault(asio::error::broken_pipe);
    }
    settle_direct();
    if (!direct_left_) co_return std::nullopt;
    if (!pipe_in_ && !open_pipe()) {
      refused_ = true;
      co_return std::nullopt;
    }
    if (failed_) co_return stream_fault(failed_);
    if (!waits_) {
      // Raised from the first move on: packets that come while the moves
      // keep up need wake no thread.
      waits_.emplace(stream_.socket());
      waits_->hold(*direct_left_);
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, *direct_left_));
    for (;;) {
      std::size_t moved = 0;
      // As in read_some: what the socket holds is taken at once, and every
      // so often the moves go through the executor all the same.
      while (moved < want && taken_at_once_ < kTakenAtOnceBytes && !refused_) {
        const ssize_t n = ::splice(stream_.socket().native_handle(), nullptr, pipe_in_.get(), nullptr, want - moved,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
          const auto pos = offset + moved;
          moved += static_cast<std::size_t>(n);
          taken_at_once_ += static_cast<std::uint64_t>(n);
          const int write_error = drain_pipe(fd, pos, static_cast<std::size_t>(n));
          if (write_error != 0) co_return file_fault(write_error);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !spliced_ && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          refused_ = true;
          break;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          failed_ = error_code(errno, boost::system::system_category());
        // Empty, or ended: the wait below tells which.
        break;
      }
      if (moved > 0) {
        spliced_ = true;
        pace_.took_at_once(moved);
        *direct_left_ -= moved;
        if (*direct_left_ == 0) waits_->lower();
        co_return Moved(moved);
      }
      if (refused_) co_return std::nullopt;
      if (failed_) co_return stream_fault(failed_);
      // Nothing there yet (or a turn to give): a peek waits for bytes
      // without taking any, so the moves above take them all. It looks at
      // the socket under the reactor's lock, so bytes that came since the
      // last move are never missed, and it brings no timer of its own.
      const auto may_wait = pace_.start();
      waits_->start(*direct_left_, may_wait);
      auto [ec, n] =
          co_await stream_.socket().async_receive(asio::buffer(&peeked_, 1), tcp::socket::message_peek, kTuple);
      if (waits_->ended()) co_return stream_fault(beast::error::timeout);
      if (ec) co_return stream_fault(ec);
      pace_.took(0);
      taken_at_once_ = 0;
    }
  }

  std::optional<std::uint64_t> content_length() const override {
    if (!parser_) return 0;
    if (auto n = parser_->content_length()) return *n;
    return std::nullopt;
  }

  bool finished() const { return !parser_ || (direct_left_ ? *direct_left_ == 0 : parser_->is_done()); }

  // The handler is done with the body: whatever of it the connection still
  // drains is read with the system's mark.
  void handled() { waits_.reset(); }

 private:
  // Once only body bytes of a known length remain and none wait in the
  // buffer, they go from the socket straight to the caller: large files
  // arrive without a copy through the parser.
  void settle_direct() {
    if (!direct_left_ && parser_->is_header_done() && !parser_->chunked() && buffer_.size() == 0) {
      if (auto left = parser_->content_length_remaining()) direct_left_ = *left;
    }
  }

  bool open_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe_out_.reset(fds[0]);
    pipe_in_.reset(fds[1]);
    // A smaller pipe only means more moves.
    ::fcntl(pipe_in_.get(), F_SETPIPE_SZ, kBodyPipeBytes);
    return true;
  }

  // Writes the `n` bytes the pipe holds into `fd` at `offset`; an errno, or
  // 0. A file that refuses splice takes them through memory, and the rest
  // of the body goes through read_some.
  int drain_pipe(int fd, std::uint64_t offset, std::size_t n) {
    auto at = static_cast<loff_t>(offset);
    while (n > 0 && !refused_) {
      const ssize_t w = ::splice(pipe_out_.get(), nullptr, fd, &at, n, SPLICE_F_MOVE);
      if (w > 0) {
        n -= static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w == 0) return ENOSPC;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      refused_ = true;
    }
    if (n > 0 && through_memory_.empty()) through_memory_.resize(kThroughMemoryBytes);
    while (n > 0) {
      const ssize_t r = ::read(pipe_out_.get(), through_memory_.data(), std::min(n, through_memory_.size()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r < 0 ? errno : EIO;
      const int error = util::write_all_at(fd, std::string_view(through_memory_.data(), static_cast<std::size_t>(r)),
                                           static_cast<std::uint64_t>(at));
      if (error != 0) return error;
      at += r;
      n -= static_cast<std::size_t>(r);
    }
    return 0;
  }

  static std::optional<Moved> stream_fault(error_code ec) { return Moved(std::unexpect, MoveFault{false, ec}); }
  static std::optional<Moved> file_fault(int error) {
    return Moved(std::unexpect, MoveFault{true, error_code(error, boost::system::system_category())});
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>* parser_;
  bool expect_continue_;
  const ServerLimits& limits_;
  BodyPace pace_;
  // Body bytes still to come once they are read past the parser.
  std::optional<std::uint64_t> direct_left_;
  // A read failure met after bytes that were handed out first.
  error_code failed_;
  // Bytes taken without a wait since the last read through the executor.
  std::uint64_t taken_at_once_ = 0;
  // The pipe body moves go through, made at the first move.
  util::UniqueFd pipe_in_;
  util::UniqueFd pipe_out_;
  // Some splice has moved bytes of this body.
  bool spliced_ = false;
  // The socket or a file refused splice: read_some takes the rest.
  bool refused_ = false;
  // Bytes read through memory from a pipe the file refused.
  std::vector<char> through_memory_;
  // Where a wait's peek puts the byte it sees (and leaves in the socket).
  char peeked_ = 0;
  // Made at the first move; put back once the handler is done with the body.
  std::optional<BodyWaits> waits_;
};

template <class Body>
http::response<Body> response_head(PeerResponse& res, unsigned version, bool keep_alive) {
  http::response<Body> out;
  static_cast<http::fields&>(out) = std::move(res.headers);
  out.result(res.status);
  out.version(version);
  out.keep_alive(keep_alive);
  return out;
}

// The body of a file source, sent from the file into the socket.
asio::awaitable<bool> send_stretches(beast::tcp_stream& stream, ByteSource& source,
                                     std::chrono::milliseconds write_idle) {
  auto& socket = stream.socket();
  error_code ec;
  socket.non_blocking(true, ec);
  if (ec) co_return false;
  // Only the waits for room are bounded; a paused source may wait longer.
  stream.expires_never();
  std::uint64_t left = source.size();
  while (left > 0) {
    auto stretch = co_await source.next_stretch(std::min(left, kFileStretchBytes));
    // A source that fails or ends early cannot keep the promised length.
    if (!stretch || stretch->length == 0 || stretch->length > left) co_return false;
    auto sent = co_await runtime::send_file_stretch(socket, *stretch, {.idle = write_idle});
    if (!sent) co_return false;
    source.stretch_sent(stretch->length, *sent);
    if (*sent < stretch->length) co_return false;
    left -= *sent;
  }
  co_return true;
}

asio::awaitable<bool> write_stream(beast::tcp_stream& stream, http::response<http::buffer_body>& res,
                                   ByteSource& source, std::chrono::milliseconds write_idle) {
  http::response_serializer<http::buffer_body> sr{res};
  res.body().data = nullptr;
  res.body().more = true;
  stream.expires_after(write_idle);
  auto [head_ec, head_n] = co_await http::async_write_header(stream, sr, kTuple);
  if (head_ec) co_return false;
  // The length is announced, so nothing follows the body's bytes.
  if (source.sends_from_file()) co_return co_await send_stretches(stream, source, write_idle);
  std::vector<char> buf(kStreamChunk);
  std::uint64_t left = source.size();
  while (left > 0) {
    auto got = co_await source.read(std::span<char>(buf.data(), buf.size()));
    // A source that fails or ends early cannot keep the promised length.
    if (!got || *got == 0) co_return false;
    res.body().data = buf.data();
    res.body().size = *got;
    res.body().more = true;
    stream.expires_after(write_idle);
    auto [ec, n] = co_await http::async_write(stream, sr, kTuple);
    if (ec && ec != http::error::need_buffer) co_return false;
    left -= std::min<std::uint64_t>(left, *got);
  }
  res.body().data = nullptr;
  res.body().more = false;
  stream.expires_after(write_idle);
  auto [ec, n] = co_await http::async_write(stream, sr, kTuple);
  co_return !ec;
}

// Drops what the client still sends, for a short while, after our answer.
asio::awaitable<void> linger(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kLingerTime);
  std::vector<char> buf(64 * 1024);
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(buf), kTuple);
    if (rec) break;
    total += n;
  }
}

struct RequestLine {
  unsigned version = 11;
  bool is_head = false;
  bool keep_alive = false;  // what the client asked for
};

// Writes the answer; true when the connection can take another request.
asio::awaitable<bool> finish(beast::tcp_stream& stream, const ServerLimits& limits, const RequestLine& req,
                             PeerResponse res, After after) {
  const bool keep = after == After::KeepOpen && req.keep_alive;
  const bool is_head = req.is_head;
  bool ok = true;
  if (is_head) {
    // Same head as GET, with the length the body would have had.
    const auto size = res.body_size();
    auto out = response_head<http::empty_body>(res, req.version, keep);
    out.content_length(size);
    stream.expires_after(limits.write_idle);
    auto [ec, n] = co_await http::async_write(stream, out, kTuple);
    ok = !ec;
  } else if (res.stream) {
    auto source = res.stream;
    auto out = response_head<http::buffer_body>(res, req.version, keep);
    out.content_length(source->size());
    ok = co_await write_stream(stream, out, *source, limits.write_idle);
  } else {
    auto out = response_head<http::string_body>(res, req.version, keep);
    out.body() = std::move(res.body);
    out.prepare_payload();
    stream.expires_after(limits.write_idle);
    auto [ec, n] = co_await http::async_write(stream, out, kTuple);
    ok = !ec;
  }
  if (ok && after == After::Linger) co_await linger(stream);
  co_return ok&& keep;
}

asio::awaitable<PeerResponse> run_handler(const Server& srv, const Route& route, PeerRequest& req) {
  try {
    co_return co_await route.handler(srv.ctx, req);
  } catch (const std::exception& e) {
    std::cerr << "[corvane] HTTP handler failed: " << e.what() << '\n';
  }
  co_return empty_response(http::status::internal_server_error);
}

// One request on the connection, from its parsed head to the end of the
// answer; true when the connection stays open for the next one.
asio::awaitable<bool> serve_request(const Server& srv, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request_parser<http::empty_body>& head, const tcp::endpoint& client) {
  const ServerLimits& limits = srv.limits;
  const http::request_header<>& h = head.get();
  const RequestLine line{h.version(), h.method() == http::verb::head, head.keep_alive()};
  const bool body_pending = !head.is_done();
  const After unread = body_pending ? After::Linger : After::KeepOpen;
  auto resolved = srv.router.resolve(h, client, srv.ctx.hooks->local_token);
  if (auto* answer = std::get_if<PeerResponse>(&resolved)) {
    co_return co_await finish(stream, limits, line, std::move(*answer), unread);
  }
  auto& match = std::get<Router::Match>(resolved);
  PeerRequest req;
  req.client = client;
  req.param = std::move(match.param);

  if (match.route->body != BodyMode::Whole) {
    std::optional<http::request_parser<http::buffer_body>> parser;
    if (body_pending) {
      parser.emplace(std::move(head));
      parser->body_limit(boost::none);
      req.message = http::request<http::string_body>(http::request_header<>(parser->get().base()));
    } else {
      req.message = http::request<http::string_body>(std::move(head.release().base()));
    }
    StreamReader reader(stream, buffer, parser ? &*parser : nullptr, expects_continue(req.message), limits,
                        match.route->body == BodyMode::StreamPausable);
    req.body = &reader;
    auto res = co_await run_handler(srv, *match.route, req);
    reader.handled();
    co_return co_await finish(stream, limits, line, std::move(res),
                              reader.finished() ? After::KeepOpen : After::Linger);
  }

  const std::uint64_t max_body = match.route->max_body;
  if (body_pending) {
    if (auto len = head.content_length(); len && *len > max_body) {
      co_return co_await finish(stream, limits, line, body_too_large(), After::Linger);
    }
    if (expects_continue(h)) {
      const bool sent = co_await send_continue(stream, limits);
      if (!sent) co_return false;
    }
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(max_body);
    BodyPace pace(limits, false);
    while (!parser.is_done()) {
      pace.arm(stream);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kTuple);
      if (ec == http::error::body_limit) {
        co_return co_await finish(stream, limits, line, body_too_large(), After::Linger);
      }
      if (ec) co_return false;
      pace.took(n);
    }
    req.message = parser.release();
  } else {
    req.message = http::request<http::string_body>(std::move(head.release().base()));
  }
  auto res = co_await run_handler(srv, *match.route, req);
  co_return co_await finish(stream, limits, line, std::move(res), After::KeepOpen);
}

// Waits at most `idle` for the first byte of a next request; false when none
// came (the client left, or kept the connection idle too long).
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         std::chrono::milliseconds idle) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(idle);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadBufferBytes), kTuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

void set_keep_alive(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::socket::keep_alive(true), ec);
  if (ec) return;
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(kKeepAliveProbeIdle.count());
  const int interval = static_cast<int>(kKeepAliveProbeInterval.count());
  const int count = kKeepAliveProbeCount;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

asio::awaitable<void> serve_connection(ConnectionSlot slot, tcp::socket socket, tcp::endpoint client) {
  const Server& srv = slot.server();
  const ServerLimits& limits = srv.limits;
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  set_keep_alive(socket);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  buffer.reserve(kReadBufferBytes);
  for (bool first = true;; first = false) {
    // A new connection has the head's deadline for its first byte too; a
    // kept-alive one may idle a while before its next request begins.
    if (!first) {
      const bool next = co_await await_next_request(stream, buffer, limits.keep_alive_idle);
      if (!next) break;
    }
    http::request_parser<http::empty_body> head;
    head.header_limit(kMaxHeaderBytes);
    // Bodies are bounded by the route, once it is known.
    head.body_limit(boost::none);
    stream.expires_after(limits.header_deadline);
    auto [rec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
    if (rec) {
      // A malformed head gets an answer; a closed or silent client none.
      if (rec.category() == http::make_error_code(http::error::bad_target).category() &&
          rec != http::error::end_of_stream && rec != http::error::partial_message) {
        http::response<http::string_body> bad{http::status::bad_request, 11};
        bad.keep_alive(false);
        bad.prepare_payload();
        stream.expires_after(limits.write_idle);
        co_await http::async_write(stream, bad, kTuple);
      }
      co_return;
    }
    const bool keep_going = co_await serve_request(srv, stream, buffer, head, client);
    if (!keep_going) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

bool passing_accept_error(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::connection_reset || ec == asio::error::try_again ||
         ec == asio::error::interrupted;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> srv) {
  const auto executor = srv->ctx.app->runtime();
  for (;;) {
    co_await srv->slots.acquire();
    ConnectionSlot slot(srv, runtime::Permit(&srv->slots));
    auto [ec, socket] = co_await srv->acceptor.async_accept(asio::make_strand(executor), kTuple);
    if (ec) {
      if (passing_accept_error(ec)) {
        asio::steady_timer pause(executor, kAcceptRetryDelay);
        co_await pause.async_wait(kTuple);
        continue;
      }
      // Closed on purpose: nothing to report.
      if (ec == asio::error::operation_aborted && !srv->acceptor.is_open()) co_return;
      std::cerr << "[corvane] HTTP 服务异常: " << ec.message() << '\n';
      co_return;
    }
    error_code rec;
    const tcp::endpoint client = socket.remote_endpoint(rec);
    // Gone already, or a host that holds its share of the slots: closed at
    // once, its slot free for the next.
    if (rec || !slot.admit(address_text(client.address()))) continue;
    const auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(std::move(slot), std::move(socket), client), asio::detached);
  }
}

}  // namespace

std::shared_ptr<const ServingLoad> serve_routes(ServerContext ctx, tcp::acceptor acceptor, Router router,
                                                ServerLimits limits) {
  error_code ec;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  const auto executor = ctx.app->runtime();
  auto srv = std::make_shared<Server>(std::move(ctx), std::move(router), std::move(acceptor), limits);
  auto load = srv->load;
  asio::co_spawn(executor, accept_loop(std::move(srv)), asio::detached);
  return load;
}

void serve_peer_http(ServerContext ctx, tcp::acceptor acceptor) {
  serve_routes(std::move(ctx), std::move(acceptor), build_peer_router());
}

}  // namespace corvane::server
