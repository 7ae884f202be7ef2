/*
 * Takes a receive from its start to done, paused or failed by updating its message and emitting
 * the matching events. Where a function stores the message itself, it emits the copy the history
 * gave back, so the front end sees what was kept. The start marks the id's receive activity and
 * the done path clears it; the paused and failed paths leave both the storing and the activity to
 * their caller.
 */
#include "net/server/upload/receive_outcome.hpp"

#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "net/server/upload/receive_common.hpp"

namespace corvane::server {

ChatMessage record_receive_started(const ServerContext& ctx, const UploadMeta& meta, const std::string& id,
                                   std::string file_name, std::int64_t now) {
  AppState& state = *ctx.state;
  const ChatMessage stored =
      state.history->upsert_history_message(incoming_file_message(meta, id, std::move(file_name), now));
  emit_chat_message(ctx, stored);
  state.transfers.touch_receive_activity(id);
  // The claim is evaluated before the hooks are looked at, so a batch id is claimed even when no
  // hook is set.
  if (state.transfers.claim_recent_message_id(meta.batch_id) && ctx.hooks && ctx.hooks->request_attention)
    ctx.hooks->request_attention();
  emit_receive_progress(ctx, stored, meta.size, 0, MessageStatus::Receiving);
  return stored;
}

ChatMessage record_receive_done(const ServerContext& ctx, ChatMessage message, const std::filesystem::path& target,
                                std::uint64_t size, std::uint64_t received) {
  AppState& state = *ctx.state;
  state.transfers.clear_receive_activity(message.id);
  message.status = MessageStatus::Done;
  message.file_path = path_for_display(target);
  message.file_size = received;
  // A message that was paused before may still carry its interruption text, which must not stay on
  // a finished file.
  message.error_message.reset();
  const ChatMessage stored = state.history->upsert_history_message(message);
  emit_chat_message(ctx, stored);
  emit_receive_progress(ctx, stored, size, received, MessageStatus::Done);
  emit_notice(ctx, file_received_text(stored));
  return stored;
}

// Changes the given message only; the caller stores it and passes the stored copy to
// announce_receive_paused.
void mark_receive_paused(ChatMessage& message) {
  message.status = MessageStatus::Paused;
  message.error_message = i18n::translate("common.transferInterrupted");
}

void announce_receive_paused(const ServerContext& ctx, const ChatMessage& stored, std::uint64_t size,
                             std::uint64_t received) {
  emit_chat_message(ctx, stored);
  emit_receive_progress(ctx, stored, size, received, MessageStatus::Paused);
  emit_notice(ctx, i18n::translate("common.transferInterrupted"));
}

void announce_receive_failed(const ServerContext& ctx, const ChatMessage& stored, std::uint64_t size,
                             std::uint64_t transferred) {
  emit_chat_message(ctx, stored);
  emit_receive_progress(ctx, stored, size, transferred, MessageStatus::Failed);
}

}  // namespace corvane::server
