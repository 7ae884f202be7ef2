#pragma once

// The command table of the front end: every command name with its keys and
// mode. Each command area registers its own commands from its own folder;
// build_command_table builds their parts and calls them all.

#include <memory>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/files/file_commands.hpp"
#include "commands/screenshot/register.hpp"
#include "platform/desktop.hpp"

namespace corvane {

struct NetworkServices;

struct CommandDeps {
  // Null: the inert stand-ins.
  std::shared_ptr<platform::DesktopIntegration> desktop;
  FileCommandDeps files;
  // Answer of is_store_build, fixed for the process.
  bool store_install = false;
  // What start_app starts once its port is bound; null: nothing yet.
  std::shared_ptr<const NetworkServices> network;
  // Empty: nothing to capture with and no hotkey.
  ScreenshotCommandDeps screenshot;
};

CommandTable build_command_table(const CommandDeps& deps);

}  // namespace corvane
