#pragma once

// The backup commands: export, preview and import of archives, the list and
// restore of the automatic backups, and the data usage.

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

void register_backup_commands(CommandTable& table);

}  // namespace corvane
