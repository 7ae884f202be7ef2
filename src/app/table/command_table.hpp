#pragma once

// The command table of the front end: every command name with its keys and
// mode. Each area registers its own commands in a function of its own;
// build_command_table calls them all.

#include <memory>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/files/file_commands.hpp"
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
};

// Application, configuration and device.
void register_app_commands(CommandTable& table, const CommandDeps& deps);
// The history reads and the batch page.
void register_history_commands(CommandTable& table);
void register_note_commands(CommandTable& table);
void register_trust_commands(CommandTable& table);
void register_i18n_commands(CommandTable& table, const CommandDeps& deps);
// The file manager's share hand-over.
void register_share_commands(CommandTable& table);

CommandTable build_command_table(const CommandDeps& deps);

}  // namespace corvane
