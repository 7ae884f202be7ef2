#pragma once

// The history commands of the chat: pages of a conversation with their file
// batches, pages of one batch, clearing a conversation, favourites, and the
// scan that turns transfers which can no longer progress into failed ones.
// None fails on its own account.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatch/dispatcher.hpp"
#include "core/state/app_state.hpp"

namespace corvane::commands {

// A receiving transfer with no activity for longer than this is stale.
inline constexpr std::chrono::milliseconds kReceiveIdleLimit{20000};

// HistoryPage.
CommandResult get_history_page(CommandContext& ctx, std::string peer_id, std::optional<std::string> before_id,
                               std::uint64_t limit);
// FilesPage.
CommandResult get_batch_files_page(CommandContext& ctx, std::string batch_id, std::uint64_t offset,
                                   std::uint64_t limit);
// The peer's records that are left (the kept favourites, or none); emits
// "messages-cleared" with them. Files on disk are not touched.
CommandResult clear_messages(CommandContext& ctx, std::string peer_id, bool keep_favorite);
// The updated record, or null when no record has the id.
CommandResult set_message_favorite(CommandContext& ctx, std::string id, bool favorited);
// The file records it marked "failed", each emitted as "chat-message" and
// "transfer".
CommandResult scan_file_statuses(CommandContext& ctx);

// Whether a file record's transfer can no longer make progress: sending out
// with no upload task, receiving with no activity within the idle limit, or
// paused by an interruption (an error message is set).
bool is_interrupted_transfer(const AppState& state, const ChatMessage& message);

}  // namespace corvane::commands
