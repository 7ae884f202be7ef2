/*
 * Starts a program through posix_spawnp and turns the way it ended into a single number.
 * run_program chains both steps. A caller that uses spawn_program alone holds a pid that still has
 * to be waited for, or the ended child stays a zombie.
 */
#include "common/util/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace corvane::util {

namespace {

// Frees the spawn attributes on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow the strings of `argv`, so `argv` must stay unchanged until the spawn
  // call has returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup s;
  int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  // Closing starts at 3, so the child keeps our standard output and standard error.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked-signal mask survives exec; without the empty one the child would inherit whatever
  // this thread blocks.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  pid_t pid = -1;
  rc = posix_spawnp(&pid, args.front(), &s.actions, &s.attr, args.data(), environ);
  // The posix_spawn family returns the error number itself, so `rc` is used and not errno.
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

int wait_program(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::expected<int, std::error_code> run_program(const std::vector<std::string>& argv) {
  auto pid = spawn_program(argv);
  if (!pid) return std::unexpected(pid.error());
  return wait_program(*pid);
}

}  // namespace corvane::util
