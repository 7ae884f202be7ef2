#pragma once

// Joins the network areas for start_app and the command table: the one
// server context of the process with its hooks into the sender, discovery's
// hooks, and what the transfer commands need of the running service.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/app/start_app.hpp"
#include "commands/dispatch/dispatcher.hpp"
#include "commands/transfer/register.hpp"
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
  // Something arrived that the user should notice; unset: nothing happens.
  std::function<void()> request_attention;
  std::shared_ptr<ProcessNetwork> process = std::make_shared<ProcessNetwork>();
};

// The default parts: the real uploader.
NetworkParts default_network_parts();

std::shared_ptr<const NetworkServices> make_network_services(NetworkParts parts);

// cancel_receive's way to the incoming sessions of the process's service.
TransferCommandDeps transfer_command_deps(const NetworkParts& parts);

}  // namespace corvane
