#pragma once

// The commands that start and steer outgoing messages: send_text,
// send_files, retry_send, cancel_send and set_send_paused. Errors are
// translated texts; uploads go to the uploader's task.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "core/state/app_state.hpp"
#include "records/chat_message.hpp"

namespace corvane::commands {

// The first record with the id in the history.
std::optional<ChatMessage> find_history_record(const AppState& state, const std::string& id);

// ChatMessage: "pending" for a peer that is away, "done" once delivered, or
// the "sending" file record of a long text.
boost::asio::awaitable<CommandResult> send_text(CommandContext ctx, std::string peer_id, std::string text,
                                                std::optional<bool> rich);
// List of ChatMessage: "pending" records for a peer that is away, else one
// "sending" record per file under a new batch id, each with its upload.
boost::asio::awaitable<CommandResult> send_files(CommandContext ctx, std::string peer_id,
                                                 std::vector<std::string> paths);
// ChatMessage: a "failed" outgoing file sent again (a chunked one resumes
// where the receiver's part ends); any other status is returned unchanged.
boost::asio::awaitable<CommandResult> retry_send(CommandContext ctx, std::string id);
// null. Stops the upload, removes the record and tells the peer, which
// then shows the transfer as failed.
CommandResult cancel_send(CommandContext& ctx, std::string id);
// null. Pauses or resumes the upload; resuming one whose task has ended
// starts it again.
CommandResult set_send_paused(CommandContext& ctx, std::string id, bool paused);

}  // namespace corvane::commands
