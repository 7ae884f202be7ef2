#pragma once

// Replacing this process with a program, in place: the same process id, every
// descriptor closed on the way, so listening sockets and the single-instance
// lock are free for the program that follows.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::util {

// Marks every descriptor above standard error close-on-exec.
void close_all_on_exec();

// This process's own arguments, from /proc/self/cmdline.
std::vector<std::string> own_arguments();

// close_all_on_exec, then execv(program, argv). Returns only on failure,
// with errno set.
void exec_in_place(const std::filesystem::path& program, std::vector<std::string> argv);

}  // namespace corvane::util
