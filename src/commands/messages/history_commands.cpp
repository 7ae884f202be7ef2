/*
 * Answers the chat's history commands from the store in ctx.state->history and turns the results
 * into JSON. The page reads pass their arguments straight to the store. The commands that change
 * records alter the store first, emit events where there are any, and then wait until the changes
 * are durable before they return. The scan combines stored status with the live transfer state in
 * state.transfers to pick the records it fails.
 */
#include "commands/messages/history_commands.hpp"

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "net/sender/outgoing.hpp"
#include "records/history_views.hpp"

namespace corvane::commands {

CommandResult get_history_page(CommandContext& ctx, std::string peer_id, std::optional<std::string> before_id,
                               std::uint64_t limit) {
  return write_history_page(ctx.state->history->history_page(peer_id, before_id, limit));
}

CommandResult get_batch_files_page(CommandContext& ctx, std::string batch_id, std::uint64_t offset,
                                   std::uint64_t limit) {
  return write_files_page(ctx.state->history->batch_messages(batch_id, offset, limit));
}

CommandResult clear_messages(CommandContext& ctx, std::string peer_id, bool keep_favorite) {
  auto& history = *ctx.state->history;
  history.clear_peer_history(peer_id, keep_favorite);
  // Read after the clear, so the event and the answer carry the same remaining records.
  MessagesCleared left{.peer_id = peer_id, .messages = history.peer_messages(peer_id)};
  ctx.app->events().emit("messages-cleared", write_messages_cleared(left));
  // Synchronous commands run on the main thread, not the runtime's.
  history.wait_changes_durable();
  return json_result(left.messages);
}

CommandResult set_message_favorite(CommandContext& ctx, std::string id, bool favorited) {
  auto& history = *ctx.state->history;
  // A false from the store ends here with null, with no wait for durability.
  if (!history.set_history_message_favorite(id, favorited)) return json_null();
  history.wait_changes_durable();
  if (const auto m = history.find(id)) return json_result(*m);
  return json_null();
}

bool is_interrupted_transfer(const AppState& state, const ChatMessage& m) {
  if (m.kind != "file") return false;
  switch (m.status.value()) {
    case MessageStatus::Sending:
      // Only an outgoing record can count as interrupted while "sending".
      return m.direction == "out" && !state.transfers.send_control_for(m.id);
    case MessageStatus::Receiving: {
      auto idle = state.transfers.receive_idle_time(m.id);
      // No recorded activity counts as interrupted at once; otherwise 20000 ms idle still passes
      // and 20001 ms does not.
      return !idle || *idle > kReceiveIdleLimit;
    }
    case MessageStatus::Paused:
      // A pause with no error text, or only white space in it, is left alone and can stay paused.
      return m.error_message && !util::trim_white_space(*m.error_message).empty();
    case MessageStatus::Pending:
    case MessageStatus::Done:
    case MessageStatus::Failed:
    case MessageStatus::Other:
      return false;
  }
  return false;
}

CommandResult scan_file_statuses(CommandContext& ctx) {
  auto& state = *ctx.state;
  std::vector<ChatMessage> changed;
  for (auto& m : state.history->history_snapshot()) {
    if (!is_interrupted_transfer(state, m)) continue;
    m.status = MessageStatus::Failed;
    m.error_message = i18n::translate("common.transferInterrupted");
    state.transfers.clear_receive_activity(m.id);
    state.transfers.remove_send_control(m.id);
    // The events and the answer use the record the store hands back, not the local one.
    ChatMessage stored = state.history->upsert_history_message(m);
    sender::emit_chat_message(*ctx.app, stored);
    sender::emit_transfer_event(*ctx.app, stored, stored.file_size.value_or(0), stored.transferred,
                                MessageStatus::Failed);
    changed.push_back(std::move(stored));
  }
  // One wait covers all the upserts of the loop.
  if (!changed.empty()) state.history->wait_changes_durable();
  return json_result(changed);
}

}  // namespace corvane::commands
