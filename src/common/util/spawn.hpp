#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::util {

// Starts argv[0], looked up on PATH, with exactly these arguments: no shell
// ever parses them. The child gets /dev/null as input, none of our other
// descriptors, default signal handling and a session of its own.
std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv);

// Waits for a spawned child: its exit code, or 128 + the signal that ended it.
int wait_program(pid_t pid);

// spawn_program, then wait_program.
std::expected<int, std::error_code> run_program(const std::vector<std::string>& argv);

}  // namespace corvane::util
