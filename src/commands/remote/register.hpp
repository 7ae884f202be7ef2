#pragma once

// The commands of remote access, owner and visitor side.

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

void register_remote_commands(CommandTable& table);

}  // namespace corvane
