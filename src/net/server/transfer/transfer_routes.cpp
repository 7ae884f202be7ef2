#include "net/server/transfer/transfer_routes.hpp"

#include "common/i18n/translations.hpp"
#include "core/state/app_state.hpp"
#include "net/sender/outgoing.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/upload/receive_common.hpp"
#include "net/server/upload/session_table.hpp"
#include "net/server/upload/upload_sessions.hpp"
#include "net/uploader/restart.hpp"
#include "net/uploader/upload_task.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

std::optional<ChatMessage> find_record(const AppState& state, const std::string& id) { return state.history->find(id); }

PeerResponse refusal(http::status status, std::string_view key) { return text_response(status, i18n::translate(key)); }

// The outgoing record's file and peer for a restart, or the refusal.
std::expected<uploader::RestartRequest, PeerResponse> restart_request(const AppState& state, const ChatMessage& m) {
  if (!m.file_path) return std::unexpected(refusal(http::status::conflict, "backend.commands.fileGone"));
  const std::filesystem::path path(*m.file_path);
  auto info = sender::file_metadata(path);
  if (!info || !info->regular) return std::unexpected(refusal(http::status::conflict, "backend.commands.fileGone"));
  auto peer = sender::find_peer(state.peers, m.peer_id);
  if (!peer) return std::unexpected(refusal(http::status::not_found, "backend.commands.targetOffline"));
  if (peer->port == 0) return std::unexpected(refusal(http::status::conflict, "common.peerPortPending"));
  return uploader::RestartRequest{.peer = *peer, .path = path, .record = m, .size = info->size, .emit_transfer = true};
}

// The sending side of a transfer the receiver cancelled: the message ends
// failed instead of standing as sending or paused for good. A running task
// writes it when it stops; an ending one is waited for.
asio::awaitable<void> fail_cancelled_outgoing(ServerContext ctx, std::string id) {
  switch (uploader::upload_task_state(ctx.state->transfers, id)) {
    case uploader::TaskState::Running:
      co_return;
    case uploader::TaskState::Ending: {
      const bool gone = co_await uploader::wait_for_ending_upload(ctx.state, id);
      (void)gone;
      break;
    }
    case uploader::TaskState::None:
      break;
  }
  if (ctx.state->transfers.take_peer_cancel(id)) uploader::fail_peer_cancelled(*ctx.app, *ctx.state, id);
}

// The receiving side of a transfer the sender cancelled: nothing of it is
// kept, and a message still waiting for bytes ends failed.
asio::awaitable<void> fail_cancelled_incoming(ServerContext ctx, std::string id) {
  co_await cancel_upload_session(ctx, id);
  auto m = find_record(*ctx.state, id);
  if (!m || m->direction != "in" || (m->status != MessageStatus::Receiving && m->status != MessageStatus::Paused))
    co_return;
  m->status = MessageStatus::Failed;
  m->error_message.reset();
  ctx.state->transfers.clear_receive_activity(id);
  const ChatMessage stored = ctx.state->history->upsert_history_message(*m);
  emit_chat_message(ctx, stored);
  emit_receive_progress(ctx, stored, stored.file_size.value_or(0), stored.transferred, MessageStatus::Failed);
}

// The sender resumed a transfer this device's user had paused: it is
// receiving again, and progress says so.
asio::awaitable<void> resume_paused_incoming(ServerContext ctx, ChatMessage m) {
  AppState& state = *ctx.state;
  if (!state.transfers.is_receive_paused(m.id) ||
      (m.status != MessageStatus::Paused && m.status != MessageStatus::Receiving))
    co_return;
  state.transfers.set_receive_paused_flag(m.id, false);
  state.transfers.touch_receive_activity(m.id);
  m.status = MessageStatus::Receiving;
  m.error_message.reset();
  const ChatMessage stored = state.history->upsert_history_message(m);
  emit_chat_message(ctx, stored);
}

// The sender paused a chunked transfer to this device: it stands paused here
// at once rather than once the watchdog finds its chunks stopped, and, as
// after a stall, its next chunk makes it receiving again.
asio::awaitable<void> hold_paused_incoming(ServerContext ctx, std::string id) {
  if (!ctx.uploads) co_return;
  UploadSessionTable& table = *ctx.uploads;
  // A chunk still arriving ends first, so that it cannot take the pause back.
  auto writer = co_await table.lock_session(id);
  // The paused record counts what is durable, as the sender's card does.
  auto settled = co_await settle_upload_writes(ctx, id);
  (void)settled;
  std::optional<UploadSession> held;
  {
    auto guard = co_await table.lock();
    auto it = table.sessions.find(id);
    // A cancel while the chunk ended has the last word.
    if (it == table.sessions.end() || ctx.state->transfers.is_transfer_cancelled(id)) co_return;
    UploadSession& s = it->second;
    if (s.interrupted || s.message.status != MessageStatus::Receiving) co_return;
    s.interrupted = true;
    s.message.status = MessageStatus::Paused;
    s.message.error_message.reset();
    s.message.transferred = s.received;
    held = s;
  }
  // Nor may the pause bring back a record that went meanwhile.
  const auto current = find_record(*ctx.state, id);
  if (!current || current->status != MessageStatus::Receiving) co_return;
  const ChatMessage stored = ctx.state->history->upsert_history_message(held->message);
  emit_chat_message(ctx, stored);
  emit_receive_progress(ctx, stored, held->size, held->received, MessageStatus::Paused);
  writer.unlock();
}

}  // namespace

asio::awaitable<PeerResponse> handle_upload_pause(ServerContext ctx, PeerRequest& req, TransferPause body) {
  AppState& state = *ctx.state;
  // The other side of a transfer steers it only from its own address.
  if (!from_known_address(state.peers, body.from, req.client)) co_return ok_response();
  auto m = find_record(state, body.id);
  if (m && body.from == m->peer_id && m->direction == "in" && body.paused) {
    co_await hold_paused_incoming(ctx, body.id);
    co_return ok_response();
  }
  if (m && body.from == m->peer_id && m->direction == "in" && !body.paused) {
    co_await resume_paused_incoming(ctx, *m);
    co_return ok_response();
  }
  if (!m || body.from != m->peer_id || m->direction != "out" ||
      (m->status != MessageStatus::Paused && m->status != MessageStatus::Sending)) {
    co_return ok_response();
  }
  if (auto control = state.transfers.send_control_for(body.id)) {
    // An ending task writes its own outcome; the status is left to it.
    if (!control->set_paused(body.paused, i18n::translate("common.transferEnded"))) co_return ok_response();
    m->status = body.paused ? MessageStatus::Paused : MessageStatus::Sending;
    m->error_message.reset();
    const ChatMessage stored = state.history->upsert_history_message(*m);
    sender::emit_chat_message(*ctx.app, stored);
    co_return ok_response();
  }
  // No task runs the upload: pausing has nothing to hold, and resuming
  // starts it again as a retry would, when it can.
  if (body.paused) co_return ok_response();
  auto request = restart_request(state, *m);
  if (!request) co_return ok_response();
  auto restarted = co_await uploader::restart_upload(*ctx.app, ctx.state, std::move(*request));
  (void)restarted;
  co_return ok_response();
}

asio::awaitable<PeerResponse> handle_upload_cancel(ServerContext ctx, PeerRequest& req, MessageAction body) {
  AppState& state = *ctx.state;
  const auto m = find_record(state, body.id);
  if (m && m->peer_id != body.from) co_return ok_response();
  if (!from_known_address(state.peers, body.from, req.client)) co_return ok_response();
  const bool outgoing = m && m->direction == "out";
  if (outgoing) state.transfers.note_peer_cancel(body.id);
  state.transfers.mark_transfer_cancelled(body.id);
  state.transfers.set_receive_paused_flag(body.id, false);
  // A paused upload wakes and notices the cancellation at once.
  if (auto control = state.transfers.send_control_for(body.id)) control->resume();
  if (outgoing) {
    co_await fail_cancelled_outgoing(ctx, body.id);
  } else if (ctx.uploads) {
    co_await fail_cancelled_incoming(ctx, body.id);
  }
  co_return ok_response();
}

asio::awaitable<PeerResponse> handle_upload_retry(ServerContext ctx, PeerRequest& req, MessageAction body) {
  AppState& state = *ctx.state;
  const auto m = find_record(state, body.id);
  if (!m || m->peer_id != body.from) co_return refusal(http::status::not_found, "backend.commands.sendTaskMissing");
  if (m->direction != "out" || m->kind == "text")
    co_return refusal(http::status::bad_request, "backend.commands.notFileTask");
  if (m->status == MessageStatus::Sending) co_return ok_response();
  if (m->status != MessageStatus::Failed && m->status != MessageStatus::Paused)
    co_return refusal(http::status::conflict, "common.transferEnded");
  auto request = restart_request(state, *m);
  if (!request) co_return std::move(request.error());
  // Else anyone naming the peer would make this device send the file again.
  if (!from_known_address(state.peers, body.from, req.client)) co_return empty_response(http::status::forbidden);
  auto restarted = co_await uploader::restart_upload(*ctx.app, ctx.state, std::move(*request));
  if (!restarted) co_return text_response(http::status::conflict, std::move(restarted.error()));
  co_return ok_response();
}

std::vector<Route> transfer_control_routes() {
  using http::verb;
  return {
      {verb::post, "/api/upload/pause", json_route<TransferPause, handle_upload_pause>},
      {verb::post, "/api/upload/cancel", json_route<MessageAction, handle_upload_cancel>},
      {verb::post, "/api/upload/retry", json_route<MessageAction, handle_upload_retry>},
  };
}

}  // namespace corvane::server
