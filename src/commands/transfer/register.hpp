#pragma once

// send_text, send_files, retries, pauses and cancels of both directions.

#include <functional>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/transfer/receive_commands.hpp"

namespace corvane {

struct TransferCommandDeps {
  // How cancel_receive drops the incoming upload session, asked at each call
  // since the peer service may not run yet; empty or an empty answer: nothing
  // to drop.
  std::function<commands::DropIncomingUpload()> drop_incoming;
};

void register_transfer_commands(CommandTable& table, TransferCommandDeps deps = {});

}  // namespace corvane
