#pragma once

// Joins the network areas for start_app and the command table: the one
// server context of the process with its hooks into the sender, discovery's
// hooks, and the message commands.

#include <memory>
#include <mutex>
#include <optional>

#include "commands/app/start_app.hpp"
#include "commands/dispatch/dispatcher.hpp"
#include "net/sender/outgoing.hpp"

namespace corvane {

// The server context of the process, once start_app has made it.
class ProcessNetwork {
 public:
  void set_server(server::ServerContext ctx) {
    std::lock_guard lock(mutex_);
    server_ = std::move(ctx);
  }
  std::optional<server::ServerContext> server() const {
    std::lock_guard lock(mutex_);
    return server_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<server::ServerContext> server_;
};

struct NetworkParts {
  // Starts the upload of one outgoing file.
  sender::UploadSpawner spawn_upload;
  std::shared_ptr<ProcessNetwork> process = std::make_shared<ProcessNetwork>();
};

// The default parts: the real uploader.
NetworkParts default_network_parts();

std::shared_ptr<const NetworkServices> make_network_services(NetworkParts parts);

// send_text and the message and history commands.
void register_message_commands(CommandTable& table, NetworkParts parts);
// send_files, retries, pauses and cancels of both directions.
void register_transfer_commands(CommandTable& table, NetworkParts parts);
// Those, and the trust pairing and level commands.
void register_network_commands(CommandTable& table, NetworkParts parts);

}  // namespace corvane
