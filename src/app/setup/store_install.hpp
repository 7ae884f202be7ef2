#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// A package-managed installation: the package manager owns the running
// executable, or this user cannot write it or its folder, so the program must
// not rewrite its own desktop entries or replace itself. False when the
// executable cannot be found.
bool installed_from_store();

// The rule on a given executable path (none: not found).
bool installed_from_store(const std::optional<std::filesystem::path>& executable);

// The running executable's path, from /proc/self/exe.
std::optional<std::filesystem::path> running_executable();

}  // namespace corvane
