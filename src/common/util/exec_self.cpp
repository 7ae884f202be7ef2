/*
 * Prepares for and performs an exec of another program within this process. exec_in_place flushes
 * stdio and marks the descriptors before execv; own_arguments reads back the current command line
 * as a list of the type exec_in_place takes.
 */
#include "common/util/exec_self.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace corvane::util {

namespace fs = std::filesystem;

void close_all_on_exec() {
  // Marking instead of closing keeps the descriptors usable if execv fails. Where close_range is
  // refused, the entries of /proc/self/fd are marked one by one.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    std::from_chars(name.data(), name.data() + name.size(), fd);
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b".
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

void exec_in_place(const fs::path& program, std::vector<std::string> argv) {
  // exec discards unwritten stdio buffers.
  std::fflush(nullptr);
  close_all_on_exec();
  if (argv.empty()) argv.push_back(program.filename().string());
  // These pointers lead into argv's strings, so argv must not change after this.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::execv(program.c_str(), raw.data());
}

}  // namespace corvane::util
