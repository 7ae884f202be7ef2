/*
 * Keeps one process running per data folder and passes later starts to it. claim_instance loops
 * over the lock: whoever gets it replaces the socket file, listens and keeps both descriptors,
 * while a loser connects, sends its encoded arguments and waits for an acknowledgement. On the
 * other side Listener reads each connection to end of stream, decodes it, calls the deliver
 * callback and then acknowledges. The lock decides who may replace the socket file, so it has to
 * be taken first. Encoder and decoder share one length-prefixed format and must change together.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

namespace corvane::shell {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using local = asio::local::stream_protocol;
using util::UniqueFd;

namespace {

constexpr std::string_view kMagic = "CORVANE-SECOND-START 1\n";
// A command line is far below these; a bigger message is not a hand-over.
constexpr std::size_t kMaxMessage = 1024 * 1024;
// Checked before the argument vector is resized, so a false count in a short message cannot cause
// a huge allocation.
constexpr std::uint32_t kMaxArgs = 4096;
// A sender that stalls this long is dropped so it cannot block others.
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr std::string_view kAck = "ok\n";

// Writes the low byte first whatever the host's byte order: 258 goes out as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// With fewer than four bytes left both arguments stay as they were. The cast through unsigned char
// matters where char is signed: byte 0xff would otherwise widen to 0xffffffff and spoil the higher
// bytes.
bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// The length is compared with what is left before anything is copied. On false the length may
// already be gone from `in`, so the caller has to give up on the whole message.
bool get_bytes(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// A socket address for `dir`/kSocketFile. A path too long for sun_path is
// reached through the folder's descriptor instead, which `dir_fd` then keeps.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& dir, UniqueFd& dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / std::string(kSocketFile)).string();
  if (path.size() >= sizeof addr.sun_path) {
    dir_fd.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return std::unexpected("cannot open the data folder " + dir.string() + ": " + std::strerror(errno));
    // Gives for example /proc/self/fd/7/corvane.sock, which resolves as long as the descriptor is
    // open; the caller must keep dir_fd for as long as it binds or connects with the address.
    path = "/proc/self/fd/" + std::to_string(dir_fd.get()) + "/" + std::string(kSocketFile);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

enum class Handover { delivered, nobody_listening, failed };

// Sends the whole message, closes the sending side so the reader sees end of stream, then collects
// the reply until kAck's length has arrived or the deadline passes. `error` is filled for `failed`
// alone.
Handover hand_over(const sockaddr_un& addr, const std::string& message, std::chrono::steady_clock::time_point deadline,
                   std::string& error) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return Handover::failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The running instance may not listen yet, or a stale socket file is left.
    return Handover::nobody_listening;
  }
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("cannot send to the running instance: ") + std::strerror(errno);
      return Handover::failed;
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buf[16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative time-out as no limit, so an expired deadline has to leave the loop
    // before the call.
    if (left.count() <= 0) break;
    pollfd p{fd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.size() >= kAck.size()) break;
  }
  if (reply.starts_with(kAck)) return Handover::delivered;
  error = "the running instance did not confirm the hand-over";
  return Handover::failed;
}

class Listener final : public SecondStartListener, public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::any_io_executor ex, UniqueFd fd, std::function<void(SecondStart)> deliver)
      : ex_(ex), acceptor_(ex), deliver_(std::move(deliver)) {
    acceptor_.assign(local(), fd.release());
  }

  // Cannot be part of the constructor: shared_from_this needs a shared_ptr that already owns the
  // object.
  void run() { asio::co_spawn(ex_, accept_loop(shared_from_this()), asio::detached); }

  // Closing makes the pending accept fail with the acceptor no longer open, which is how
  // accept_loop knows to end.
  void stop() override {
    asio::post(ex_, [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
    });
  }

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!self->acceptor_.is_open()) co_return;
        continue;
      }
      // One strand per sender, so its time-out and its read never race.
      asio::co_spawn(asio::make_strand(self->ex_), serve(self, std::move(socket)), asio::detached);
    }
  }

  // Each early return destroys the socket without an acknowledgement, which the sender reports as
  // a failed hand-over.
  static asio::awaitable<void> serve(std::shared_ptr<Listener> self, local::socket socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      co_return;  // another user has no business here
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(kReadTimeout);
    timer.async_wait([&socket](const boost::system::error_code& ec) {
      if (!ec) {
        boost::system::error_code ignored;
        socket.cancel(ignored);
      }
    });
    std::string data;
    // One byte more than allowed, so a message of exactly kMaxMessage still leaves room for the
    // read to reach end of stream; a longer one fills the buffer and completes without eof.
    auto buffer = asio::dynamic_buffer(data, kMaxMessage + 1);
    auto [ec, n] = co_await asio::async_read(socket, buffer, asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    // End of stream is the good outcome here: it marks the message as complete. A time-out shows
    // up as a cancelled read and is dropped.
    if (ec != asio::error::eof || data.size() > kMaxMessage) co_return;
    auto start = decode_second_start(data);
    if (!start) co_return;
    // Called before the acknowledgement goes out, so a sender that reads kAck can end knowing its
    // arguments were handed over.
    self->deliver_(std::move(*start));
    co_await asio::async_write(socket, asio::buffer(kAck.data(), kAck.size()), asio::as_tuple(asio::use_awaitable));
  }

  asio::any_io_executor ex_;
  local::acceptor acceptor_;
  std::function<void(SecondStart)> deliver_;
};

}  // namespace

// Arguments {"a"} with folder "/" give the 23 bytes of kMagic, count 1, length 1, a, length 1 and
// /, which makes 37 bytes. Lengths instead of separators let an argument hold any byte, even a
// newline.
std::string encode_second_start(const SecondStart& start) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(start.args.size()));
  for (const auto& a : start.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<std::uint32_t>(start.cwd.size()));
  out += start.cwd;
  return out;
}

// Every byte has to be accounted for: a length that runs past the end fails, and so do bytes left
// over after the folder.
std::expected<SecondStart, std::string> decode_second_start(std::string_view in) {
  if (in.size() > kMaxMessage) return std::unexpected("hand-over message too large");
  if (!in.starts_with(kMagic)) return std::unexpected("not a hand-over message");
  in.remove_prefix(kMagic.size());
  std::uint32_t count = 0;
  if (!get_u32(in, count) || count > kMaxArgs) return std::unexpected("bad argument count");
  SecondStart out;
  out.args.resize(count);
  for (auto& a : out.args) {
    if (!get_bytes(in, a)) return std::unexpected("truncated argument");
  }
  if (!get_bytes(in, out.cwd)) return std::unexpected("truncated working folder");
  if (!in.empty()) return std::unexpected("trailing bytes");
  return out;
}

std::expected<std::optional<InstanceClaim>, std::string> claim_instance(const fs::path& data_dir, const SecondStart& me,
                                                                        std::chrono::milliseconds patience,
                                                                        const HandOverCheck& check) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const fs::path lock_path = data_dir / std::string(kLockFile);
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, since a flock lasts
  // until the last copy is closed. The file stays on disk; the lock on it counts, not its
  // existence.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected("cannot open the lock file " + lock_path.string() + ": " + std::strerror(errno));
  UniqueFd dir_fd;
  auto addr = socket_address(data_dir, dir_fd);
  if (!addr) return std::unexpected(addr.error());
  const std::string message = encode_second_start(me);
  bool checked = !check;

  for (;;) {
    // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
    // does not block a new start.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours: whatever socket file is left belongs to an instance that ended.
      ::unlink(addr->sun_path);
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listener) return std::unexpected(std::string("cannot make a socket: ") + std::strerror(errno));
      // The socket is this user's only: 0600, inside the 0700 data folder.
      const mode_t old_mask = ::umask(0177);
      // bind creates the file with 0777 less the umask 0177, which is 0600. The umask belongs to
      // the whole process, so it is put back at once.
      const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
      const int bind_errno = errno;
      ::umask(old_mask);
      if (bound != 0 || ::listen(listener.get(), 16) != 0) {
        return std::unexpected("cannot listen on " + (data_dir / std::string(kSocketFile)).string() + ": " +
                               std::strerror(bound != 0 ? bind_errno : errno));
      }
      return InstanceClaim{std::move(lock), std::move(listener)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    }
    if (!checked) {
      if (auto refused = check(me)) return std::unexpected(*refused);
      checked = true;
    }
    std::string error;
    switch (hand_over(*addr, message, deadline, error)) {
      case Handover::delivered:
        return std::nullopt;
      case Handover::failed:
        return std::unexpected(error);
      case Handover::nobody_listening:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("another instance holds " + lock_path.string() + " but does not answer");
    }
    // With the default patience of ten seconds this allows up to about 200 rounds. Each begins at
    // the lock again, so a start that waits while the old instance quits can still take over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::shared_ptr<SecondStartListener> SecondStartListener::start(asio::any_io_executor ex, UniqueFd listener,
                                                                std::function<void(SecondStart)> deliver) {
  auto l = std::make_shared<Listener>(ex, std::move(listener), std::move(deliver));
  l->run();
  return l;
}

}  // namespace corvane::shell
