/*
 * Starts, retries, cancels and pauses outgoing messages. The commands for an existing transfer
 * begin with its history record, then act on the running upload through its control, or build a
 * restart request from the record when a new upload is needed. The uploads themselves are handed
 * to the uploader. The receiver hears of a cancel or pause through a detached request, so those
 * commands answer without waiting for the network.
 */
#include "commands/transfer/send_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/transfer/receive_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/record.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/history/history_commit.hpp"
#include "net/sender/outgoing.hpp"
#include "net/sender/send_text.hpp"
#include "net/uploader/restart.hpp"
#include "net/uploader/upload_task.hpp"
#include "records/peer_requests.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

CommandResult refused(std::string_view key) { return std::unexpected(i18n::translate(key)); }

bool is_outgoing_file(const ChatMessage& m) { return m.direction == "out" && m.kind != "text"; }

// The record's file as a restart needs it, or the refusal.
std::expected<uploader::RestartRequest, std::string> restart_request(const AppState& state, const ChatMessage& m) {
  // A record without a path, a file that has gone and a path that no longer names a regular file
  // all end in the same refusal.
  if (!m.file_path) return std::unexpected(i18n::translate("backend.commands.fileGone"));
  const std::filesystem::path path(*m.file_path);
  auto info = sender::file_metadata(path);
  if (!info || !info->regular) return std::unexpected(i18n::translate("backend.commands.fileGone"));
  // Looked up anew, so the restart goes to the address the peer has now.
  auto peer = sender::find_peer(state.peers, m.peer_id);
  if (!peer) return std::unexpected(i18n::translate("backend.commands.targetOffline"));
  if (peer->port == 0) return std::unexpected(i18n::translate("common.peerPortPending"));
  // The size is that of the file on disk at this moment, which can differ from the record's if the
  // file was changed since.
  return uploader::RestartRequest{.peer = *peer, .path = path, .record = m, .size = info->size};
}

}  // namespace

// Hands out a copy, so a caller's changes reach the history only through upsert_history_message.
std::optional<ChatMessage> find_history_record(const AppState& state, const std::string& id) {
  return state.history->find(id);
}

asio::awaitable<CommandResult> send_text(CommandContext ctx, std::string peer_id, std::string text,
                                         std::optional<bool> rich) {
  // A missing rich argument counts as plain text.
  auto sent = co_await sender::send_text(*ctx.app, ctx.state, std::move(peer_id), std::move(text), rich.value_or(false),
                                         uploader::upload_spawner());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return json_result(*sent);
}

asio::awaitable<CommandResult> send_files(CommandContext ctx, std::string peer_id, std::vector<std::string> paths) {
  auto peer = sender::find_peer(ctx.state->peers, peer_id);
  if (!peer) {
    // An absent peer is no error here: its files are queued and their records returned.
    auto queued = sender::queue_files_for_offline_peer(*ctx.app, *ctx.state, peer_id, paths);
    // The answer is held back until the history is durable, so the caller is not told of records
    // that a sudden end of the program could still lose.
    co_await history_changes_durable(*ctx.state->history);
    co_return json_result(queued);
  }
  // The batch id is made once per call, so sending the same paths again forms another batch.
  auto sent =
      sender::send_file_batch(*ctx.app, ctx.state, *peer, paths, util::new_uuid_v4(), uploader::upload_spawner());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await history_changes_durable(*ctx.state->history);
  co_return json_result(*sent);
}

asio::awaitable<CommandResult> retry_send(CommandContext ctx, std::string id) {
  auto record = find_history_record(*ctx.state, id);
  if (!record) co_return refused("backend.commands.sendTaskMissing");
  if (!is_outgoing_file(*record)) co_return refused("backend.commands.notFileTask");
  // Not a refusal: asking twice yields the record as it stands and starts no second upload. The
  // test comes before the file is looked at, so a delivered file whose source was deleted since is
  // still answered with its record.
  if (record->status != MessageStatus::Failed) co_return json_result(*record);
  auto request = restart_request(*ctx.state, *record);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto restarted = co_await uploader::restart_upload(*ctx.app, ctx.state, std::move(*request));
  if (!restarted) co_return std::unexpected(std::move(restarted.error()));
  co_return json_result(restarted->record);
}

CommandResult cancel_send(CommandContext& ctx, std::string id) {
  AppState& state = *ctx.state;
  // Read before the removal below, because its direction and peer are needed to tell the receiver.
  // Without a record the other steps still run, but nobody is told.
  const auto record = find_history_record(state, id);
  // Must come before the task is woken, or it could run on without a cancellation to see.
  state.transfers.mark_transfer_cancelled(id);
  // A paused task wakes, sees the cancellation and gives its slot back.
  if (auto control = state.transfers.send_control_for(id))
    (void)control->set_paused(false, i18n::translate("common.transferEnded"));
  state.history->remove_history_message(id);
  ctx.app->events().emit("message-removed", json::to_json(id));

  // The receiver is told, so that it does not keep waiting for the rest of
  // the file; its answer does not matter.
  if (record && record->direction == "out") {
    if (auto peer = sender::find_peer(state.peers, record->peer_id)) {
      // The lambda captures nothing and takes peer and body as parameters, which are kept in the
      // coroutine's frame. Captures would vanish with the temporary lambda while the request is
      // still under way.
      asio::co_spawn(
          state.executor,
          [](PeerInfo p, std::string body) -> asio::awaitable<void> {
            const bool accepted = co_await send_transfer_request(std::move(p), "/api/upload/cancel", std::move(body));
            (void)accepted;
          }(*peer, message_action_body(state, id)),
          asio::detached);
    }
  }
  return json_null();
}

// Works in two ways. With a running task it switches the task, then the record, then tells the
// receiver. Without one, a pause is refused and a resume becomes a restart.
CommandResult set_send_paused(CommandContext& ctx, std::string id, bool paused) {
  AppState& state = *ctx.state;
  auto record = find_history_record(state, id);
  if (!record) return refused("backend.commands.sendTaskMissing");
  if (!is_outgoing_file(*record)) return refused("backend.commands.notFileTask");
  if (record->status != MessageStatus::Paused && record->status != MessageStatus::Sending)
    return refused("common.transferEnded");

  if (auto control = state.transfers.send_control_for(id)) {
    // The task is asked first. If it no longer takes the change, the record stays as it was and
    // the history shows no pause that did not happen.
    if (!control->set_paused(paused, i18n::translate("common.transferEnded"))) return refused("common.transferEnded");
    record->status = paused ? MessageStatus::Paused : MessageStatus::Sending;
    record->error_message.reset();
    const ChatMessage stored = state.history->upsert_history_message(*record);
    sender::emit_chat_message(*ctx.app, stored);
    // Both are news to the receiver: a pause, or it would count the time of
    // a transfer that stands still until its watchdog notices; a resume, as
    // it may be the one that paused and would go on showing the transfer as
    // paused while the bytes flow. Its answer does not matter.
    {
      if (auto peer = sender::find_peer(state.peers, record->peer_id)) {
        // Carries whichever value was asked for, a pause as well as a resume, in spite of the
        // variable's name.
        const TransferPause resume{.id = id, .paused = paused, .from = state.self_id};
        // The body is written out before the coroutine starts, so the detached request does not
        // depend on the record or payload of this call.
        asio::co_spawn(
            state.executor,
            [](PeerInfo p, std::string body) -> asio::awaitable<void> {
              const bool accepted = co_await send_transfer_request(std::move(p), "/api/upload/pause", std::move(body));
              (void)accepted;
            }(*peer, write_transfer_pause(resume)),
            asio::detached);
      }
    }
    return json_null();
  }

  // No task behind the record (it ended, or the program restarted).
  if (paused) return refused("common.transferEnded");
  // Only a resume gets this far. It passes the same file and peer tests as a retry, so a moved
  // file or an absent peer is refused before anything starts.
  auto request = restart_request(state, *record);
  if (!request) return std::unexpected(std::move(request.error()));
  // The form without an await, as this command is synchronous; retry_send uses the one it can wait
  // for.
  auto restarted = uploader::restart_upload_now(*ctx.app, ctx.state, std::move(*request));
  if (!restarted) return std::unexpected(std::move(restarted.error()));
  return json_null();
}

}  // namespace corvane::commands
