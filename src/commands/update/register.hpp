#pragma once

// The update commands: check_update asks the paired devices and this one's
// own share folder for a newer build, install_update puts it in place and
// restarts into it, is_store_build tells the page whether either applies.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/dispatch/dispatcher.hpp"
#include "common/crypto/signing_key.hpp"

namespace corvane {

struct UpdateCommandDeps {
  // A package-managed or unwritable installation: nothing is checked or installed.
  bool store_install = false;
  std::string running_version;
  std::optional<crypto::PublicKey> release_key;
  // The file to replace; none: installing fails.
  std::optional<std::filesystem::path> executable;
  // Starts the new build in place of this process; returns only on failure.
  std::function<void(const std::filesystem::path&)> restart;
};

// From the build: its version, its release key, the running executable and
// an execv restart.
UpdateCommandDeps default_update_deps(bool store_install);

void register_update_commands(CommandTable& table, UpdateCommandDeps deps);

}  // namespace corvane
