#pragma once

// The history reads, deletes and recalls, favourites and the file-status scan.

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

void register_message_commands(CommandTable& table);

}  // namespace corvane
