#include "app/setup/store_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace corvane {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

bool installed_from_store(const std::optional<std::filesystem::path>& executable) {
  if (!executable) return false;
  // Effective ids, as the process would use them to write the file.
  return ::faccessat(AT_FDCWD, executable->c_str(), W_OK, AT_EACCESS) != 0 &&
         ::faccessat(AT_FDCWD, executable->c_str(), F_OK, AT_EACCESS) == 0;
}

bool installed_from_store() { return installed_from_store(running_executable()); }

}  // namespace corvane
