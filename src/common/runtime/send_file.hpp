#pragma once

// Sends bytes of an open file into a TCP socket with sendfile, so they go
// from the page cache to the socket without passing through our buffers.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

namespace corvane::runtime {

// A stretch of an open file that a body sends as the file holds it.
struct FileStretch {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: the body has ended
};

// How long the sender waits for room in the socket: until `until`, and each
// wait at most `idle`. Neither set: as long as it takes.
struct RoomLimits {
  std::optional<std::chrono::steady_clock::time_point> until;
  std::optional<std::chrono::steady_clock::duration> idle;
};

// sendfile(2), with the SIGPIPE of a closed peer held back and taken.
ssize_t sendfile_without_sigpipe(int out, int in, off_t* offset, std::size_t count);

// Sends `stretch` into the socket, which must be non-blocking; the bytes
// sent, fewer than asked when the file ended first. A wait for room past
// its limit fails with beast's timeout.
boost::asio::awaitable<std::expected<std::uint64_t, boost::system::error_code>> send_file_stretch(
    boost::asio::ip::tcp::socket& socket, FileStretch stretch, RoomLimits limits);

}  // namespace corvane::runtime
