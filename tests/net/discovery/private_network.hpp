#pragma once

// Moves the calling thread into a network namespace of its own, with a veth
// pair on 10.9.0.0/24: what the thread binds or broadcasts from then on stays
// inside it, and directed broadcasts come back to its own sockets. Sockets
// belong to the namespace they were made in, so the runtime of the test must
// run on this thread.

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/util/spawn.hpp"
#include "common/util/unique_fd.hpp"
#include "records/discovery.hpp"

namespace corvane::testing {

// Empty on success, else why it could not be done.
inline std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (needs root)";
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
      {"ip", "addr", "add", "10.9.0.1/24", "broadcast", "10.9.0.255", "dev", "v0"},
      {"ip", "link", "set", "v0", "up"},
      {"ip", "link", "set", "v1", "up"},
  };
  for (const auto& step : steps) {
    auto rc = util::run_program(step);
    if (!rc || *rc != 0) return "ip " + step[1] + " " + step[2] + " failed";
  }
  return {};
}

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
