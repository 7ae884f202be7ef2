#pragma once

// Test networks in namespaces, made and removed through scripts/netns: hosts
// NAME-1..NAME-N on one bridge of their own, nothing on the host's network.
// Each network's name holds the process id and a counter, so tests running
// side by side (ctest runs every case in a process of its own) never meet.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <expected>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/spawn.hpp"

namespace corvane::test_support {

// scripts/netns of the source tree the tests were built from.
inline std::string netns_script() {
  const char* src = std::getenv("CORVANE_SOURCE_DIR");
  return std::string(src ? src : ".") + "/scripts/netns";
}

// The address scripts/netns gives host `host` of a network with `prefix`.
inline std::string host_address(std::string_view prefix, int host) {
  return std::string(prefix) + "." + std::to_string(host + 10);
}

class TestNetwork {
 public:
  // `tag` (one or two of [a-z]) tells whose network it is; `prefix` is the
  // first three parts of the hosts' addresses (the script picks one when
  // empty; networks do not see each other, so prefixes may repeat). Without
  // root or the script the network is not up and the test should skip.
  TestNetwork(std::string_view tag, int hosts, std::string prefix = {}) : name_(unique_name(tag)) {
    if (::geteuid() != 0 || !std::getenv("CORVANE_SOURCE_DIR")) return;
    // A network of a dead process with the same id may be left over.
    (void)util::run_program({netns_script(), "down", name_});
    std::vector<std::string> argv{netns_script(), "up", name_, std::to_string(hosts)};
    if (!prefix.empty()) argv.push_back(prefix);
    auto rc = util::run_program(argv);
    up_ = rc && *rc == 0;
    if (up_) prefix_ = read_prefix();
  }
  ~TestNetwork() {
    // Also ends whatever still runs inside.
    if (::geteuid() == 0) (void)util::run_program({netns_script(), "down", name_});
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool up() const { return up_; }
  const std::string& name() const { return name_; }
  // The namespace file of host `host`, for setns.
  std::string ns(int host) const { return "/run/netns/cv-" + name_ + "-" + std::to_string(host); }
  std::string addr(int host) const { return host_address(prefix_, host); }

  // Takes host `host`'s link down or up, as a pulled cable would.
  void link(int host, bool up) const {
    (void)util::run_program({netns_script(), "link", name_, std::to_string(host), up ? "up" : "down"});
  }
  // Starts a program inside host `host`.
  std::expected<pid_t, std::error_code> spawn(int host, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {netns_script(), "exec", name_, std::to_string(host)});
    return util::spawn_program(argv);
  }
  // Runs a program inside host `host` to its end; its exit status, or -1.
  int run(int host, std::vector<std::string> argv) const {
    auto pid = spawn(host, std::move(argv));
    return pid ? util::wait_program(*pid) : -1;
  }

 private:
  // scripts/netns takes 1-8 of [a-z0-9]: the tag, the process id in base 36
  // (5 digits cover every Linux pid) and one base-36 counter digit.
  static std::string unique_name(std::string_view tag) {
    if (tag.empty() || tag.size() > 2) throw std::invalid_argument("a network tag has one or two letters");
    static std::atomic<unsigned> counter{0};
    const auto base36 = [](unsigned long v, std::size_t width) {
      std::string out(width, '0');
      for (std::size_t i = width; i-- > 0; v /= 36) out[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
      return out;
    };
    return std::string(tag) + base36(static_cast<unsigned long>(::getpid()), 5) + base36(counter++ % 36, 1);
  }
  std::string read_prefix() const {
    std::ifstream in("/run/corvane-netns/" + name_ + ".prefix");
    std::string prefix;
    std::getline(in, prefix);
    return prefix;
  }

  std::string name_;
  std::string prefix_;
  bool up_ = false;
};

// Moves this thread into the namespace at `ns` (a file under /run/netns);
// sockets it makes stay there.
inline void enter_namespace(const std::string& ns) {
  const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  if (!entered) throw std::runtime_error("cannot enter " + ns);
}

// Runs fn on a thread of its own inside the namespace at `ns`, so the
// caller's thread stays where it is; rethrows what fn threw.
inline void in_namespace(const std::string& ns, const std::function<void()>& fn) {
  std::exception_ptr error;
  std::thread t([&] {
    try {
      enter_namespace(ns);
      fn();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
}

// Moves this thread into a new namespace with only loopback, up; the
// programs it starts follow it there. Empty on success, else why not.
inline std::string isolate_this_thread() {
  if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (needs root)";
  auto rc = util::run_program({"ip", "link", "set", "lo", "up"});
  if (!rc || *rc != 0) return "the ip program is not available";
  return {};
}

// isolate_this_thread, then a veth pair on 10.9.0.0/24: what the thread
// binds or broadcasts from then on stays inside, and directed broadcasts
// come back to its own sockets. Sockets belong to the namespace they were
// made in, so the runtime of the test must run on this thread.
inline std::string enter_private_network() {
  if (auto why = isolate_this_thread(); !why.empty()) return why;
  const std::vector<std::vector<std::string>> steps = {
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

}  // namespace corvane::test_support
