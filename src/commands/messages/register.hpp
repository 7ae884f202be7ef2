#pragma once

// The history reads, deletes and recalls, favourites and the file-status scan.

#include "commands/dispatch/dispatcher.hpp"
#include "commands/messages/delete_commands.hpp"

namespace corvane {

struct MessageCommandDeps {
  // How the deletes end a running transfer first; unset: they do not.
  commands::CancelTransfer cancel_transfer;
};

void register_message_commands(CommandTable& table, MessageCommandDeps deps = {});

}  // namespace corvane
