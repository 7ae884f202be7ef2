#pragma once

// An X server of the test's own (Xvfb on a free display number), for tests
// of what runs on a display: it goes when the object does.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::filesystem::path candidate = std::filesystem::path(std::string(dirs.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

class Xvfb {
 public:
  // `screen` as Xvfb takes it: "WxHxDEPTH".
  explicit Xvfb(const std::filesystem::path& log, const std::string& screen = "1600x1000x24") { start(log, screen); }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  void start(const std::filesystem::path& log, const std::string& screen) {
    auto program = find_program("Xvfb");
    if (!program) return;
    const int lock = machine_lock();
    start_locked(*program, log, screen);
    if (lock >= 0) ::close(lock);
  }

  // Held while a server starts or stops: one that goes removes its number's
  // socket and lock, which a starting one may have just taken.
  static int machine_lock() {
    const int lock = ::open("/tmp/corvane-xvfb.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    return lock;
  }

  void start_locked(const std::string& program, const std::filesystem::path& log, const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The write end must reach Xvfb: posix_spawn keeps descriptors without
    // close-on-exec, which pipe() gives.
    std::vector<std::string> argv{program,     "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                  "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  void stop() {
    if (pid_ <= 0) return;
    const int lock = machine_lock();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (lock >= 0) ::close(lock);
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace corvane::test_support
