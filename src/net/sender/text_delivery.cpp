/*
 * Posts texts to a peer and works off what waited for it. flush_pending_for_peer starts
 * flush_pending_messages as a task, which claims the peer in the shared Transfers, sends each
 * waiting text through send_text_message and then restarts the files. Each step writes its status
 * to the history before emitting the record, so the interface sees what was stored. FlushGuard
 * gives the claim back on every way out of the task.
 */
#include "net/sender/text_delivery.hpp"

#include <boost/asio/co_spawn.hpp>

#include "common/i18n/translations.hpp"
#include "common/util/local_address.hpp"
#include "core/app/app_handle.hpp"
#include "core/history/history_commit.hpp"
#include "net/client/peer_client.hpp"

namespace corvane::sender {

namespace asio = boost::asio;

namespace {

// Ends the peer's delivery however the task leaves, so a later announcement
// can start the next one.
class FlushGuard {
 public:
  FlushGuard(Transfers& transfers, std::string peer_id) : transfers_(transfers), peer_id_(std::move(peer_id)) {}
  ~FlushGuard() { transfers_.end_pending_flush(peer_id_); }
  FlushGuard(const FlushGuard&) = delete;
  FlushGuard& operator=(const FlushGuard&) = delete;

 private:
  // The task's own shared_ptr keeps the state, and so this reference, alive until the guard is
  // gone.
  Transfers& transfers_;
  std::string peer_id_;
};

void restart_pending_files(AppHandle& app, const std::shared_ptr<AppState>& state, const PeerInfo& peer,
                           const UploadSpawner& spawn) {
  for (auto record : state->history->pending_outgoing_files(peer.id)) {
    if (!record.file_path) continue;
    const std::filesystem::path path(*record.file_path);
    auto info = file_metadata(path);
    // A path that has vanished or now names a folder can't be sent, so the record ends as failed
    // instead of being tried at each delivery.
    if (!info || !info->regular) {
      record.status = MessageStatus::Failed;
      record.error_message = i18n::translate("backend.commands.fileGone");
      emit_chat_message(app, state->history->upsert_history_message(record));
      continue;
    }
    // The size is read afresh: a file queued at 10 MB that has since grown to 12 MB is announced
    // as 12 MB.
    record.file_size = info->size;
    record.status = MessageStatus::Sending;
    ChatMessage stored = state->history->upsert_history_message(record);
    emit_chat_message(app, stored);
    (void)start_file_send(app, state, peer, path, stored, info->size, spawn);
  }
}

}  // namespace

IncomingText incoming_text_body(const AppState& state, const ChatMessage& record, const std::string& text) {
  // The record's id and time go along unchanged, so a repeated send can be recognised by its id
  // and a late text keeps the time in its record.
  return IncomingText{.id = record.id,
                      .from = state.self_id,
                      .from_name = state.settings.nickname(),
                      .from_ip = util::detect_local_ip(),
                      .text = text,
                      .ts = record.ts,
                      .rich = record.rich};
}

asio::awaitable<std::expected<ChatMessage, std::string>> send_text_message(AppHandle& app,
                                                                           std::shared_ptr<AppState> state,
                                                                           ChatMessage record, std::string text,
                                                                           PeerInfo peer, bool keep_pending) {
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = peer.ip;
  request.port = peer.port;
  request.target = "/api/message";
  request.body = net::json_body(write_incoming_text(incoming_text_body(*state, record, text)));
  // Only the status tells the outcome.
  request.read_body = false;
  const net::PeerHttpClient client(net::kPeerClient);
  auto answer = co_await client.send(std::move(request));

  // Set on both failure paths; it later decides whether the caller gets the error or the record.
  std::optional<std::string> error;
  if (!answer) {
    error = i18n::translate_with_params("backend.commands.peerUnreachableDetail", {{"err", answer.error().describe()}});
    // Only a missing answer can leave the text pending. A peer that answers, say with 409, has
    // refused it, and the record fails even with keep_pending set.
    if (keep_pending) {
      record.status = MessageStatus::Pending;
      record.error_message = *error;
    } else {
      record.status = MessageStatus::Failed;
    }
  } else if (!answer->success()) {
    record.status = MessageStatus::Failed;
    error = i18n::translate_with_params("backend.sender.sendFailedStatus",
                                        {{"status", net::http_status_text(answer->status)}});
  } else {
    record.status = MessageStatus::Done;
    // Clears the error an earlier attempt may have left while the text was pending.
    record.error_message.reset();
  }
  ChatMessage stored = state->history->upsert_history_message(record);
  emit_chat_message(app, stored);
  // Failures wait here too, so the caller hears of either outcome only after the history changes
  // are durable.
  co_await history_changes_durable(*state->history);
  if (error) co_return std::unexpected(std::move(*error));
  co_return stored;
}

asio::awaitable<void> flush_pending_messages(AppHandle& app, std::shared_ptr<AppState> state, PeerInfo peer,
                                             UploadSpawner spawn) {
  if (!state->history->peer_has_pending_outgoing(peer.id)) co_return;
  // Must come before the guard: a task that loses the claim returns without a guard and so can't
  // end the delivery that holds it.
  if (!state->transfers.try_begin_pending_flush(peer.id)) co_return;
  FlushGuard guard(state->transfers, peer.id);

  const auto texts = state->history->pending_outgoing_texts(peer.id);
  for (const auto& pending : texts) {
    // By id on the stored record: a text deleted since the list was taken
    // is not brought back.
    auto sending = state->history->set_message_status(pending.id, MessageStatus::Sending);
    if (!sending) continue;
    emit_chat_message(app, *sending);
    // Taken out before the call, which moves the record away.
    std::string body = sending->text.value_or("");
    auto sent = co_await send_text_message(app, state, std::move(*sending), std::move(body), peer, true);
    // With three texts and no answer to the second, the first is done, the second is pending again
    // and the third was never touched. The files below are still tried.
    if (!sent) break;
  }

  if (peer.port != 0 && spawn) restart_pending_files(app, state, peer, spawn);
}

void flush_pending_for_peer(const std::shared_ptr<AppState>& state, AppHandle& app, const PeerInfo& peer,
                            UploadSpawner spawn) {
  // The task holds app by reference, so app must outlive it; state, peer and spawner are its own.
  // An exception is rethrown on the runtime rather than lost.
  asio::co_spawn(app.runtime(), flush_pending_messages(app, state, peer, std::move(spawn)),
                 [](const std::exception_ptr& error) {
                   if (error) std::rethrow_exception(error);
                 });
}

}  // namespace corvane::sender
