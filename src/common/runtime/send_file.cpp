#include "common/runtime/send_file.hpp"

#include <pthread.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <csignal>

namespace corvane::runtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Largest piece handed to one sendfile call.
constexpr std::size_t kSendfileStep = 4 * 1024 * 1024;

std::optional<Clock::time_point> wait_limit(const RoomLimits& limits) {
  std::optional<Clock::time_point> at = limits.until;
  if (limits.idle) {
    const auto idle_end = Clock::now() + *limits.idle;
    if (!at || idle_end < *at) at = idle_end;
  }
  return at;
}

// Waits until the socket takes more bytes, at most until `limit`.
asio::awaitable<boost::system::error_code> wait_for_room(tcp::socket& socket, std::optional<Clock::time_point> limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!limit) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAwait);
    co_return ec;
  }
  asio::steady_timer timer(socket.get_executor(), *limit);
  auto room = socket.async_wait(tcp::socket::wait_write, kAwait);
  auto expiry = timer.async_wait(kAwait);
  auto either = std::move(room) || std::move(expiry);
  auto first = co_await std::move(either);
  if (first.index() == 1) co_return boost::beast::error::timeout;
  co_return std::get<0>(std::get<0>(first));
}

}  // namespace

// sendfile has no MSG_NOSIGNAL: a peer that closed the connection would
// raise SIGPIPE and end the process. The signal is held back on this thread
// while the call runs, and one the call raised is taken.
ssize_t sendfile_without_sigpipe(int out, int in, off_t* offset, std::size_t count) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  sigset_t pending;
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::sendfile(out, in, offset, count);
  const int err = errno;
  // Also a call that sent some bytes before the peer's close raises it.
  sigpending(&pending);
  if (!already_pending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return n;
}

asio::awaitable<std::expected<std::uint64_t, boost::system::error_code>> send_file_stretch(tcp::socket& socket,
                                                                                           FileStretch stretch,
                                                                                           RoomLimits limits) {
  auto offset = static_cast<off_t>(stretch.offset);
  std::uint64_t sent = 0;
  while (sent < stretch.length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(stretch.length - sent, kSendfileStep));
    const ssize_t n = sendfile_without_sigpipe(socket.native_handle(), stretch.fd, &offset, want);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      co_return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
    auto ec = co_await wait_for_room(socket, wait_limit(limits));
    if (ec) co_return std::unexpected(ec);
  }
  co_return sent;
}

}  // namespace corvane::runtime
