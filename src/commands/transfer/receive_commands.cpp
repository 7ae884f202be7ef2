/*
 * Steers transfers by asking the other device to act and then bringing the history and the
 * listeners into line. Retry and pause first check that the record is an incoming file in a
 * fitting status, and store the new status only once the peer has accepted. Cancelling goes the
 * other way round: the local mark comes first and the peer's answer changes nothing. The marks in
 * state.transfers can be seen by other code while a command waits for the peer, so their place
 * before or after the await matters.
 */
#include "commands/transfer/receive_commands.hpp"

#include "commands/transfer/send_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/record.hpp"
#include "common/util/local_address.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "net/client/peer_client.hpp"
#include "net/sender/outgoing.hpp"
#include "records/history_views.hpp"
#include "records/peer_requests.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

// Translates at once, so the caller receives finished text and not a key.
CommandResult refused(std::string_view key) { return std::unexpected(i18n::translate(key)); }

// Whatever is not "text" counts as a file, so a new kind without a file would have to be excluded
// here.
bool is_incoming_file(const ChatMessage& m) { return m.direction == "in" && m.kind != "text"; }

void emit_incoming_transfer(AppHandle& app, const ChatMessage& m, MessageStatus status) {
  // A record without a name or size is reported with an empty name and size 0. The count of bytes
  // is the record's own, so a retried file does not have to start its display at 0.
  const TransferProgress progress{.id = m.id,
                                  .peer_id = m.peer_id,
                                  .direction = "in",
                                  .file_name = m.file_name.value_or(""),
                                  .size = m.file_size.value_or(0),
                                  .transferred = m.transferred,
                                  .status = status};
  app.events().emit("transfer", write_transfer_progress(progress));
}

}  // namespace

// The parameters are values, so they live in the coroutine's frame until the request ends, even
// when the caller starts it detached and returns.
asio::awaitable<bool> send_transfer_request(PeerInfo peer, std::string target, std::string json_body) {
  const net::PeerHttpClient client(net::kPeerClient);
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = peer.ip;
  request.port = peer.port;
  request.target = std::move(target);
  request.body = net::json_body(std::move(json_body));
  request.read_body = false;
  auto answer = co_await client.send(std::move(request));
  // The answer is tested before its status is read, as there is none when the peer could not be
  // reached.
  co_return answer && answer->success();
}

// Name, address and time are gathered at each call, so build the body right before the request it
// belongs to.
std::string message_action_body(const AppState& state, const std::string& id) {
  return write_message_action(MessageAction{.id = id,
                                            .from = state.self_id,
                                            .from_name = state.settings.nickname(),
                                            .from_ip = util::detect_local_ip(),
                                            .ts = util::now_millis()});
}

// Asks the sender to send the file again. The context is held by value, so state and app can still
// be reached after the await. The tests run from the record to the peer, which decides the text
// the user sees: a finished file from an absent peer is refused as ended, not as offline.
asio::awaitable<CommandResult> retry_receive(CommandContext ctx, std::string id) {
  AppState& state = *ctx.state;
  auto record = find_history_record(state, id);
  if (!record) co_return refused("backend.commands.sendTaskMissing");
  if (!is_incoming_file(*record)) co_return refused("backend.commands.notFileTask");
  // A transfer already marked as receiving is refused too, so the sender is not asked twice for a
  // running one.
  if (record->status != MessageStatus::Failed && record->status != MessageStatus::Paused)
    co_return refused("common.transferEnded");
  // The address comes from the current peer list, so a device that has changed its address since
  // the first attempt is reached at the one listed now.
  auto peer = sender::find_peer(state.peers, record->peer_id);
  if (!peer) co_return refused("backend.commands.targetOffline");
  if (peer->port == 0) co_return refused("common.peerPortPending");

  // Sent directly and not through send_transfer_request, whose plain false could not tell an
  // unreachable peer from one that said no. The two get different texts below.
  const net::PeerHttpClient client(net::kPeerClient);
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = peer->ip;
  request.port = peer->port;
  request.target = "/api/upload/retry";
  request.body = net::json_body(message_action_body(state, id));
  request.read_body = false;
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return refused("backend.commands.targetOffline");
  if (!answer->success()) co_return refused("backend.commands.retryRejected");

  // The cancellation mark and the idle time belong to the former attempt. Both are renewed before
  // the record says receiving, so the new attempt is not judged by the old one.
  state.transfers.clear_transfer_cancelled(id);
  state.transfers.touch_receive_activity(id);
  record->status = MessageStatus::Receiving;
  // The text of the last failure would otherwise stay on a record that is running again.
  record->error_message.reset();
  const ChatMessage stored = state.history->upsert_history_message(*record);
  sender::emit_chat_message(*ctx.app, stored);
  emit_incoming_transfer(*ctx.app, stored, MessageStatus::Receiving);
  co_return json_result(stored);
}

asio::awaitable<CommandResult> set_receive_paused(CommandContext ctx, std::string id, bool paused) {
  AppState& state = *ctx.state;
  auto record = find_history_record(state, id);
  if (!record) co_return refused("backend.commands.sendTaskMissing");
  if (!is_incoming_file(*record)) co_return refused("backend.commands.notFileTask");
  // Both statuses pass for either value of paused; a record that is done or failed has nothing
  // left to pause.
  if (record->status != MessageStatus::Paused && record->status != MessageStatus::Receiving)
    co_return refused("common.transferEnded");
  auto peer = sender::find_peer(state.peers, record->peer_id);
  if (!peer) co_return refused("backend.commands.notifyPeerFailed");

  // Set before the request, so the stalled-receive watchdog sees it at once.
  state.transfers.set_receive_paused_flag(id, paused);
  // Built before the await: g++ 12 mishandles temporaries that live across it.
  const TransferPause pause{.id = id, .paused = paused, .from = state.self_id};
  std::string body = write_transfer_pause(pause);
  const bool accepted = co_await send_transfer_request(*peer, "/api/upload/pause", std::move(body));
  if (!accepted) {
    // Writes the opposite of what was asked: a refused pause leaves the flag off, a refused resume
    // leaves it on. The record has not been changed yet and keeps its status.
    state.transfers.set_receive_paused_flag(id, !paused);
    co_return refused("backend.commands.notifyPeerFailed");
  }
  // A resumed transfer starts its idle time afresh, so a status scan does
  // not take it for a stalled one before the next chunk comes.
  if (!paused) state.transfers.touch_receive_activity(id);
  record->status = paused ? MessageStatus::Paused : MessageStatus::Receiving;
  record->error_message.reset();
  const ChatMessage stored = state.history->upsert_history_message(*record);
  sender::emit_chat_message(*ctx.app, stored);
  co_return json_null();
}

asio::awaitable<CommandResult> cancel_receive(CommandContext ctx, std::string id, std::string peer_id,
                                              DropIncomingUpload drop_incoming) {
  AppState& state = *ctx.state;
  // Marked ahead of the first await, so the cancellation is visible during the whole wait for the
  // peer. The record is not consulted, so an id unknown to the history runs through the same
  // steps.
  state.transfers.mark_transfer_cancelled(id);
  // A local upload of the id that waits paused must wake to see the
  // cancellation; otherwise it would hold its slot for good.
  if (auto control = state.transfers.send_control_for(id)) control->resume();

  // The peer is looked up by the caller's id, not the record's. If it is not listed, the request
  // is skipped and the local removal goes on.
  if (auto peer = sender::find_peer(state.peers, peer_id)) {
    std::string body = message_action_body(state, id);
    const bool accepted = co_await send_transfer_request(*peer, "/api/upload/cancel", std::move(body));
    (void)accepted;
  }
  state.history->remove_history_message(id);
  // Nothing of a cancelled incoming upload may come back at the next start.
  // The record is gone already, so dropping it does not mark it failed.
  if (drop_incoming) co_await drop_incoming(id);
  ctx.app->events().emit("message-removed", json::to_json(id));
  // A notice belonging to the transfer is stored under a derived id: for "a1" it is "a1-notice".
  // Its removal is announced separately, as listeners remove by exact id.
  const std::string notice_id = id + "-notice";
  state.history->remove_history_message(notice_id);
  ctx.app->events().emit("message-removed", json::to_json(notice_id));
  // The record is gone and was not read here, so this closing event has no name or size, only the
  // ids and a final status.
  const TransferProgress progress{.id = id,
                                  .peer_id = peer_id,
                                  .direction = "in",
                                  .file_name = "",
                                  .size = 0,
                                  .transferred = 0,
                                  .status = MessageStatus::Failed};
  ctx.app->events().emit("transfer", write_transfer_progress(progress));
  co_return json_null();
}

}  // namespace corvane::commands
