#pragma once

// Joins the network areas for start_app and the command table: the one
// server context of the process with its hooks into the sender, discovery's
// hooks, and the message commands.

#include <memory>

#include "commands/app/start_app.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "net/sender/outgoing.hpp"

namespace corvane {

struct NetworkParts {
  // Starts the upload of one outgoing file; empty until file transfer is
  // present, and then files are refused rather than left "sending".
  sender::UploadSpawner spawn_upload;
};

std::shared_ptr<const NetworkServices> make_network_services(NetworkParts parts);

// send_text and the message and history commands.
void register_message_commands(CommandTable& table, NetworkParts parts);
// Those, and the trust pairing and level commands.
void register_network_commands(CommandTable& table, NetworkParts parts);

}  // namespace corvane
