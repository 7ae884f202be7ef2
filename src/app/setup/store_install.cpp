#include "app/setup/store_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace corvane {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

namespace {

// Whether the system's package manager owns the file: `dpkg -S` answers 0
// for a path some package installed. Its output is not ours to show.
bool packaged_by_dpkg(const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::string program = "dpkg", flag = "-S", target = path.string();
  std::vector<char*> argv{program.data(), flag.data(), target.data(), nullptr};
  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, "dpkg", &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writable(const std::filesystem::path& path) {
  // Effective ids, as the process would use them to write the file.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool installed_from_store(const std::optional<std::filesystem::path>& executable) {
  if (!executable || ::faccessat(AT_FDCWD, executable->c_str(), F_OK, AT_EACCESS) != 0) return false;
  // Replacing the executable means writing a file beside it and renaming it.
  const std::filesystem::path folder = executable->has_parent_path() ? executable->parent_path() : ".";
  return !writable(*executable) || !writable(folder) || packaged_by_dpkg(*executable);
}

bool installed_from_store() { return installed_from_store(running_executable()); }

}  // namespace corvane
