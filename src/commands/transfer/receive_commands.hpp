#pragma once

// The commands that steer a transfer by asking the other device to act:
// retry_receive, set_receive_paused and cancel_receive (the last one for
// transfers in either direction). The requests go through the general
// client; a 2xx answer counts as accepted and its body is not read.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "commands/dispatch/dispatcher.hpp"
#include "core/state/app_state.hpp"
#include "records/discovery.hpp"

namespace corvane::commands {

// Drops what this device keeps of an incoming chunked upload (its session,
// session file and partial file) and marks its message failed; the receive
// side provides it. Unset: nothing is dropped.
using DropIncomingUpload = std::function<boost::asio::awaitable<void>(std::string upload_id)>;

// Sends one transfer-control request to the peer entry's address. True when
// it answered 200 to 299; false without an answer or on another status.
boost::asio::awaitable<bool> send_transfer_request(PeerInfo peer, std::string target, std::string json_body);
// The body of the retry and cancel requests for the id, from this device.
std::string message_action_body(const AppState& state, const std::string& id);

// ChatMessage: the incoming file, "receiving" once the sender took the request.
boost::asio::awaitable<CommandResult> retry_receive(CommandContext ctx, std::string id);
// null.
boost::asio::awaitable<CommandResult> set_receive_paused(CommandContext ctx, std::string id, bool paused);
// null. Never fails on the peer's account.
boost::asio::awaitable<CommandResult> cancel_receive(CommandContext ctx, std::string id, std::string peer_id,
                                                     DropIncomingUpload drop_incoming = {});

}  // namespace corvane::commands
