/*
 * Lets a test call command bodies directly: one helper builds the command context from a fixture,
 * the other turns a coroutine command into a plain call by driving the fixture's loop until an
 * answer arrives or the wait gives up.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <optional>

#include "commands/dispatch/dispatcher.hpp"
#include "net/discovery/test_app.hpp"

namespace corvane::testing {

inline CommandContext context_of(StateFixture& f) { return CommandContext{f.state, &f.app}; }

// Runs an asynchronous command body on the fixture's loop to its answer.
inline CommandResult run_command(StateFixture& f, boost::asio::awaitable<CommandResult> body) {
  std::optional<CommandResult> out;
  boost::asio::co_spawn(*f.io, std::move(body), [&out](std::exception_ptr e, CommandResult r) {
    // An exception that escapes the body is rethrown in the handler, so it leaves through whoever
    // is running the loop instead of being lost.
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  if (!f.run_until([&out] { return out.has_value(); })) return std::unexpected(std::string("no answer in time"));
  return *out;
}

}  // namespace corvane::testing
