#pragma once

// A private network for the calling thread (support/netns.hpp) and a
// listener on the discovery port inside it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/util/unique_fd.hpp"
#include "records/discovery.hpp"
#include "support/netns.hpp"

namespace corvane::testing {

using test_support::enter_private_network;

// Hears what arrives at the discovery port, beside whoever else listens there.
class AnnouncementListener {
 public:
  AnnouncementListener() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47810);
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool bound() const { return bound_; }

  // The next datagram that reads as an announcement, if one comes in time.
  std::optional<Announce> next(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      const auto n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) continue;
      if (auto a = read_announce(std::string_view(buf, static_cast<std::size_t>(n)))) return *a;
    }
  }

 private:
  util::UniqueFd fd_;
  bool bound_ = false;
};

}  // namespace corvane::testing
