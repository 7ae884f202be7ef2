#pragma once

// Deleting messages from this device's history, and on request recalling
// them from the peer's (one POST /api/message/remove per message). A
// deletion that touches a favourite is refused as a whole. No file on disk
// is ever deleted here, on either device.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "core/state/app_state.hpp"

namespace corvane::commands {

// Asks the peer, at the address the peer table holds for it, to remove each
// message, one request after the other. Nothing is sent when the peer is
// not in the table; answers and failures are not looked at.
boost::asio::awaitable<void> recall_messages(std::shared_ptr<AppState> state, std::string peer_id,
                                             std::vector<std::string> ids);

// Ends a running transfer of the message on both devices (the transfer
// commands' cancel); the deletes call it first, so that nothing of a file
// arrives after its message went. Unset: transfers are left running.
using CancelTransfer =
    std::function<boost::asio::awaitable<void>(CommandContext ctx, std::string id, std::string peer_id)>;

// Each returns null, or the translated favourite refusal.
boost::asio::awaitable<CommandResult> delete_message(CommandContext ctx, std::string id, std::string peer_id,
                                                     bool recall, CancelTransfer cancel = {});
boost::asio::awaitable<CommandResult> delete_messages(CommandContext ctx, std::vector<std::string> ids,
                                                      std::string peer_id, bool recall, CancelTransfer cancel = {});
boost::asio::awaitable<CommandResult> delete_batch(CommandContext ctx, std::string batch_id, bool recall,
                                                   CancelTransfer cancel = {});

}  // namespace corvane::commands
