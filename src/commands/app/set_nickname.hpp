#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

// The set_nickname command: checks, stores and saves the nickname and
// announces it at once from a socket of its own (whether or not the network
// services run), so peers need not wait for the next regular announcement.
// SelfInfo, or the translated refusal; network failures are not reported.
boost::asio::awaitable<CommandResult> set_nickname(CommandContext ctx, std::string nickname);

}  // namespace corvane
