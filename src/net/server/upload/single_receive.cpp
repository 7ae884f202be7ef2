/*
 * Receives a whole file in one request: it checks the headers, streams the body into a partial
 * file, and moves that file to a final name only when exactly the declared bytes arrived and were
 * synced. The id and the sender are checked before the folder, the partial file or the history
 * message is made, so a refused request leaves none of them. `received`, `error_text` and `target`
 * carry the result to the end, where a set `target` alone means success. Every other end answers
 * with the error text, after the message was marked failed or paused.
 */
#include "net/server/upload/single_receive.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/history/history_commit.hpp"
#include "core/state/app_state.hpp"
#include "net/server/incoming_id.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/signed_requests.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/receive_common.hpp"
#include "net/server/upload/receive_outcome.hpp"
#include "net/server/upload/upload_headers.hpp"

namespace corvane::server {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Progress is reported after at least this many new bytes.
constexpr std::uint64_t kProgressStep = 1024 * 1024;

PeerResponse json_failure(const std::string& text) {
  PeerResponse res = json_value_response(nlohmann::json{{"error", text}, {"ok", false}});
  res.status = http::status::internal_server_error;
  return res;
}

std::string with_err(std::string_view key, std::string_view err) {
  return i18n::translate_with_params(key, {{"err", err}});
}

// Puts the text of id_taken_response into the error and ok fields that json_failure uses too, but
// with a conflict status.
PeerResponse id_taken_json() {
  PeerResponse res = json_value_response(nlohmann::json{{"error", id_taken_response().body}, {"ok", false}});
  res.status = http::status::conflict;
  return res;
}

}  // namespace

asio::awaitable<PeerResponse> receive_single_upload(ServerContext ctx, PeerRequest& req) {
  AppState& state = *ctx.state;
  UploadMeta meta = parse_upload_headers(req.message.base(), address_text(req.client.address()));
  settle_peer_meta(meta, address_text(req.client.address()));
  const std::string id = meta.id.empty() ? util::new_uuid_v4() : meta.id;
  // This message only serves the comparison with the history and is not stored, so 0 does as its
  // time.
  if (incoming_id_use(*state.history, incoming_file_message(meta, id, meta.file_name, 0)) == IncomingId::Taken)
    co_return id_taken_json();
  if (sender_unproven(ctx, req, meta.from)) co_return unproven_sender_response();
  // Comes after the proof check, so an unproven sender is not recorded as a contact.
  record_peer_contact(ctx, meta.from, meta.from_name, meta.from_ip);

  const fs::path folder = sender_folder(state.settings, meta.from_name, meta.from);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    const std::string text = with_err("backend.commands.createReceiveDirFailed", ec.message());
    std::cerr << "[corvane] 创建接收目录失败：" << text << '\n';
    co_return json_failure(text);
  }
  // The bytes go to a partial file of their own; the final name is taken
  // only by a complete file.
  auto claimed = claim_partial_file(folder, meta.file_name);

  const std::int64_t now = util::now_millis();
  // Recorded before the claim's result is looked at, so a partial file that could not be created
  // still shows up in the history as a broken receive.
  ChatMessage message = record_receive_started(ctx, meta, id, meta.file_name, now);

  std::string error_text;
  std::uint64_t received = 0;
  std::optional<fs::path> target;
  if (!claimed) {
    error_text = with_err("backend.server.createFileFailed", claimed.error());
  } else {
    std::uint64_t reported = 0;
    std::uint64_t handed = 0;
    const auto progress = [&](std::uint64_t written) {
      received = written;
      // Writeback starts in spans of at least 4 MiB. If `written` reaches 4.5 MiB with `handed` at
      // 0, the span from 0 to 4.5 MiB is started, and the next one waits until 8.5 MiB.
      if (written - handed >= kWritebackStep) {
        start_writeback(claimed->fd.get(), handed, written - handed);
        handed = written;
      }
      state.transfers.touch_receive_activity(id);
      // The second condition reports the declared end even when less than a full step is new: a
      // file of 300 KiB would otherwise send no progress from here.
      if (written - reported >= kProgressStep || (meta.size > 0 && written >= meta.size)) {
        emit_receive_progress(ctx, message, std::max(meta.size, written), written, MessageStatus::Receiving);
        reported = written;
      }
      // Always goes on, so the Stopped fault does not arise in this receive; a cancel is looked at
      // after the stream has ended.
      return true;
    };
    std::vector<char> buffer;
    StreamOutcome streamed;
    // Without a body the outcome keeps its defaults, 0 bytes and no fault. That completes a
    // declared size of 0, and the length check below turns it into an error for any other size.
    if (req.body) {
      streamed = co_await stream_body_to_file(*req.body, claimed->fd.get(), 0, meta.size, {}, buffer, progress);
    }
    received = streamed.written;
    switch (streamed.fault) {
      case StreamFault::None:
        // Done means exactly the declared bytes; a body that ends early is a
        // broken transfer.
        if (received != meta.size) {
          error_text = with_err("backend.server.receiveDataFailed",
                                std::to_string(received) + " of " + std::to_string(meta.size) + " bytes arrived");
        }
        break;
      case StreamFault::TooLong:
        error_text = with_err("backend.server.receiveDataFailed",
                              "more than the declared " + std::to_string(meta.size) + " bytes");
        break;
      case StreamFault::Stream:
        error_text = with_err("backend.server.receiveDataFailed", streamed.error);
        break;
      case StreamFault::Write:
      case StreamFault::Stopped:
        error_text = with_err("backend.server.writeFileFailed", streamed.error);
        break;
    }
    if (error_text.empty()) {
      auto synced = sync_data(claimed->fd.get());
      // Releasing the descriptor first keeps the reset below from closing it a second time. The
      // result of close counts as well, since some file systems report a failed write only there.
      if (synced && ::close(claimed->fd.release()) != 0) synced = std::unexpected(system_error_text(errno));
      if (!synced) error_text = with_err("backend.server.writeFileFailed", synced.error());
    }
    // Closes the descriptor on the paths that did not get as far as the close above, before the
    // partial file is removed.
    claimed->fd.reset();
    if (error_text.empty()) {
      auto moved = move_into_place(claimed->partial_path, claimed->final_path, meta.file_name);
      if (moved) {
        // The path actually obtained, which differs from final_path when something else took that
        // name during the transfer.
        target = std::move(*moved);
      } else {
        error_text = with_err("backend.server.writeFileFailed", moved.error());
      }
    }
    // Nothing resumes a single request: a broken one leaves no file.
    if (!target) fs::remove(claimed->partial_path, ec);
  }
  if (target) {
    const ChatMessage stored = record_receive_done(ctx, message, *target, std::max(meta.size, received), received);
    // The answer goes out only after this wait, so the sender does not hear of success ahead of
    // the history.
    co_await history_changes_durable(*state.history);
    co_return json_value_response(nlohmann::json{{"ok", true}, {"path", *stored.file_path}});
  }
  // A finished receive had this done by record_receive_done; here it covers every failed end,
  // including a claim that never got a file.
  state.transfers.clear_receive_activity(id);

  // Cancelled by either side meanwhile: nothing of it is kept. A message
  // this device's user removed stays gone; one the sender's cancel left ends
  // failed, as the cancel route has it, never paused for a resume.
  if (state.transfers.is_transfer_cancelled(id)) {
    // Sets the status of an existing message instead of upserting, which would bring a removed one
    // back. When there is none, nothing is announced.
    if (auto failed = state.history->set_message_status(id, MessageStatus::Failed))
      announce_receive_failed(ctx, *failed, std::max(meta.size, received), received);
    co_return json_failure(error_text);
  }
  mark_receive_paused(message);
  // The declared size stays when fewer bytes came: 400 of 1000 keeps 1000. A message without a
  // size takes the received count.
  message.file_size = std::max(message.file_size.value_or(received), received);
  const ChatMessage stored = state.history->upsert_history_message(message);
  announce_receive_paused(ctx, stored, std::max(meta.size, received), received);
  std::cerr << "[corvane] 接收中断，已保留进度：" << error_text << '\n';
  co_return json_failure(error_text);
}

}  // namespace corvane::server
