/*
 * Carries an incoming upload from its first request to a file under its final name, or to its
 * removal. A session lives in the table and in a session file: prepare_upload_session resumes or
 * creates it, commit_upload_session checks the length and moves the partial file,
 * discard_upload_session drops both copies, and resume_upload_sessions reloads them from disk.
 * These first three hold the id's session lock and deal with the flusher before they trust or
 * remove a count; the table's own lock is taken only briefly, inside it.
 */
#include "net/server/upload/upload_sessions.hpp"

#include <algorithm>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/history/history_commit.hpp"
#include "core/state/app_state.hpp"
#include "net/server/incoming_id.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/receive_outcome.hpp"

namespace corvane::server {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::string tr(std::string_view key) { return i18n::translate(key); }

UploadFailure failure(http::status status, std::string text) { return UploadFailure{status, std::move(text)}; }

void remove_file_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(fs::path(path), ec);
}

// A session that can go on with this upload: same size, same name, bytes
// still missing.
bool resumable_for(const UploadSession& s, std::uint64_t size, std::string_view file_name) {
  // A complete session is refused too: with received equal to size there is nothing left to send.
  // A message without a name compares as an empty one.
  return s.size == size && s.message.file_name.value_or("") == file_name && s.received < s.size;
}

// Another open session writes this partial file; it is never touched on
// behalf of this one.
asio::awaitable<bool> partial_owned_elsewhere(UploadSessionTable& table, const std::string& id,
                                              const std::string& temp_path) {
  auto guard = co_await table.lock();
  for (const auto& [other_id, s] : table.sessions) {
    if (other_id != id && s.temp_path == temp_path) co_return true;
  }
  co_return false;
}

asio::awaitable<bool> session_table_full(UploadSessionTable& table) {
  auto guard = co_await table.lock();
  co_return table.sessions.size() >= kMaxUploadSessions;
}

// The flag and the message's paused state are set together, so the session and the history tell
// the same story.
void mark_interrupted(UploadSession& s) {
  s.interrupted = true;
  mark_receive_paused(s.message);
}

// Finds the id's session again; true when it goes on. The caller holds the
// id's session lock.
asio::awaitable<bool> resume_existing(const ServerContext& ctx, const std::string& id, std::uint64_t size,
                                      const std::string& file_name) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  // The table is asked first, and the session file only when the table has nothing: a session in
  // memory may be ahead of its file.
  auto held = co_await table.find(id);
  if (held) {
    UploadSession s = std::move(*held);
    if (resumable_for(s, size, file_name)) {
      const PartialState found = reconcile_partial_file(s);
      if (found != PartialState::Missing) {
        // The partial file held less than was counted, so the lowered count has to reach both the
        // table and the session file before the sender goes on from it.
        if (found == PartialState::Shortened) {
          co_await table.put(id, s);
          save_upload_session(state, id, s);
        }
        co_return true;
      }
    }
    // Dropped: a fresh session replaces it, and its partial file goes.
    co_await table.take(id);
    const bool shared = co_await partial_owned_elsewhere(table, id, s.temp_path);
    if (!shared) remove_file_quietly(s.temp_path);
    co_return false;
  }

  auto stored = load_upload_session_file(upload_session_path(state, id));
  // Ids that differ only in characters the file name replaces share a file.
  if (!stored || stored->message.id != id) co_return false;
  UploadSession s = std::move(*stored);
  const bool elsewhere = co_await partial_owned_elsewhere(table, id, s.temp_path);
  if (elsewhere) co_return false;
  // A different size or name under the same id means another file, so the old bytes cannot be
  // continued and are removed; the caller then builds a fresh session.
  if (!resumable_for(s, size, file_name)) {
    remove_file_quietly(s.temp_path);
    co_return false;
  }
  const PartialState found = reconcile_partial_file(s);
  if (found == PartialState::Missing) co_return false;
  // Loaded from disk, the session has no chunk running yet, so it enters the table as interrupted
  // and its message shows the bytes really present.
  mark_interrupted(s);
  s.message.transferred = s.received;
  s.message = state.history->upsert_history_message(s.message);
  co_await table.put(id, s);
  // Without shortening, the session file already has the right count and needs no new write.
  if (found == PartialState::Shortened) save_upload_session(state, id, s);
  co_return true;
}

}  // namespace

// Waits until the session file has caught up with the table's count, then ends the flusher;
// without a flusher there is nothing to wait for. After a failed flush the session goes back to
// the last recorded state: with 300 bytes counted and 200 recorded, the partial file is cut to 200
// and the sender has to send the rest again. Callers hold the id's session lock, so no chunk moves
// the count meanwhile.
asio::awaitable<std::expected<void, std::string>> settle_upload_writes(const ServerContext& ctx,
                                                                       const std::string& upload_id) {
  UploadSessionTable& table = *ctx.uploads;
  auto flusher = table.flusher(upload_id);
  if (!flusher) co_return std::expected<void, std::string>{};
  auto held = co_await table.find(upload_id);
  auto durable = co_await flusher->recorded_at_least(held ? held->received : 0);
  if (durable) {
    table.end_flusher(upload_id, false);
    co_return durable;
  }
  // Count and chunk index are taken as a pair, so the session restarts at a chunk boundary that
  // was recorded.
  const RecordedCount kept = flusher->recorded();
  // Ended before the session is saved below, because the flusher's recording thread writes the
  // session file as well.
  table.end_flusher(upload_id, true);
  if (held) {
    UploadSession s = std::move(*held);
    s.received = kept.received;
    s.expected_index = kept.expected_index;
    truncate_partial_file(fs::path(s.temp_path), s.received);
    co_await table.put(upload_id, s);
    save_upload_session(*ctx.state, upload_id, s);
  }
  co_return durable;
}

// Returns the id the sender must use for its chunks: its own, or a new UUID when it sent none.
// Nothing is created or recorded until size, id and sender have passed, and a taken id is answered
// with a conflict before an unproven sender is refused.
asio::awaitable<std::expected<std::string, UploadFailure>> prepare_upload_session(ServerContext ctx, UploadMeta meta,
                                                                                  bool auto_complete,
                                                                                  bool sender_unproven) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  // A session of size 0 would count as complete before its first chunk.
  if (meta.size == 0)
    co_return std::unexpected(failure(http::status::bad_request, tr("backend.server.invalidFileSize")));
  const std::string file_name =
      util::trim_white_space(meta.file_name).empty() ? tr("common.unnamedFile") : meta.file_name;
  const std::string id = meta.id.empty() ? util::new_uuid_v4() : meta.id;
  if (incoming_id_use(*state.history, incoming_file_message(meta, id, file_name, 0)) == IncomingId::Taken)
    co_return std::unexpected(failure(http::status::conflict, id_taken_response().body));
  if (sender_unproven) co_return std::unexpected(failure(http::status::forbidden, ""));
  record_peer_contact(ctx, meta.from, meta.from_name, meta.from_ip);
  // A pause left from an earlier attempt must not hold on to this one; scan_stalled_receives also
  // passes over ids that are paused.
  state.transfers.set_receive_paused_flag(id, false);

  // Held to the end of the function: of two requests for one id the second waits, then finds the
  // first one's session and resumes it instead of claiming another partial file.
  auto writer = co_await table.lock_session(id);
  // The sender resumes from what is durable.
  co_await settle_upload_writes(ctx, id);
  const bool resumed = co_await resume_existing(ctx, id, meta.size, file_name);
  if (resumed) co_return id;
  // Asked only after resuming has failed, so a full table still lets the uploads it already holds
  // go on.
  const bool full = co_await session_table_full(table);
  if (full) co_return std::unexpected(failure(http::status::conflict, "too many open uploads"));

  const fs::path folder = sender_folder(state.settings, meta.from_name, meta.from);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    co_return std::unexpected(
        failure(http::status::internal_server_error,
                i18n::translate_with_params("backend.commands.createReceiveDirFailed", {{"err", ec.message()}})));
  }
  auto claimed = claim_partial_file(folder, file_name);
  if (!claimed) {
    co_return std::unexpected(
        failure(http::status::internal_server_error,
                i18n::translate_with_params("backend.server.createTempFileFailed", {{"err", claimed.error()}})));
  }
  // The session keeps only the two paths, so the descriptor from the claim is closed here.
  claimed->fd.reset();

  const std::int64_t now = util::now_millis();
  // The message as the history stored it goes into the session, and later updates start from that
  // copy.
  const ChatMessage stored = record_receive_started(ctx, meta, id, file_name, now);

  UploadSession session{.temp_path = util::path_text(claimed->partial_path),
                        .final_path = util::path_text(claimed->final_path),
                        .size = meta.size,
                        .received = 0,
                        .expected_index = 0,
                        .message = stored,
                        .auto_complete = auto_complete,
                        .last_chunk_ts = now,
                        .interrupted = false};
  co_await table.put(id, session);
  save_upload_session(state, id, session);
  co_return id;
}

// Returns the display path of the finished file. A missing session, an incomplete count and a
// failed move each give a failure, and the session is removed only when its file has been moved or
// its partial file is gone.
asio::awaitable<std::expected<std::string, UploadFailure>> commit_upload_session(ServerContext ctx,
                                                                                 std::string upload_id) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  state.transfers.set_receive_paused_flag(upload_id, false);
  const std::string missing_text = tr("backend.server.uploadSessionMissing");

  auto writer = co_await table.lock_session(upload_id);
  // Done only once every byte is durable.
  co_await settle_upload_writes(ctx, upload_id);
  // The result of settling is not looked at: a failed flush has put the recorded count into the
  // table, and the comparison with the size below answers a lowered one with a conflict.
  auto held = co_await table.find(upload_id);
  if (!held) {
    // A restart after the last chunk: the finished session is only on disk.
    auto stored = load_upload_session_file(upload_session_path(state, upload_id));
    if (!stored || stored->message.id != upload_id || stored->received < stored->size)
      co_return std::unexpected(failure(http::status::not_found, missing_text));
    const bool shared = co_await partial_owned_elsewhere(table, upload_id, stored->temp_path);
    if (shared) co_return std::unexpected(failure(http::status::not_found, missing_text));
    held = std::move(stored);
    // Back in the table, the session can be completed by another request should a step below fail.
    co_await table.put(upload_id, *held);
  }
  UploadSession s = std::move(*held);
  const std::string interrupted_text = tr("common.transferInterrupted");
  if (s.received != s.size) co_return std::unexpected(failure(http::status::conflict, interrupted_text));

  // Done means exactly the declared bytes are on disk, whatever was counted.
  const auto length = regular_file_length(fs::path(s.temp_path));
  if (!length) {
    // Nothing left to finish: the session goes, the sender starts again.
    co_await table.take(upload_id);
    state.transfers.clear_receive_activity(upload_id);
    remove_upload_session(state, upload_id);
    co_return std::unexpected(
        failure(http::status::internal_server_error,
                i18n::translate_with_params("backend.commands.saveFileFailed", {{"err", system_error_text(ENOENT)}})));
  }
  if (*length < s.size) {
    // With 1000 bytes declared and 800 on disk, the session is brought down to what the file
    // supports and saved, so the sender can resume instead of starting over.
    reconcile_partial_file(s);
    co_await table.put(upload_id, s);
    save_upload_session(state, upload_id, s);
    co_return std::unexpected(failure(http::status::conflict, interrupted_text));
  }
  // Bytes past the declared size are cut before the move: a file of 1010 bytes for a size of 1000
  // loses the last 10.
  if (*length > s.size) truncate_partial_file(fs::path(s.temp_path), s.size);

  fs::path wanted(s.final_path);
  // A final path without a folder, such as "a.txt", is placed in the receive folder rather than
  // the process's working directory.
  if (wanted.parent_path().empty()) wanted = state.settings.receive_dir() / wanted;
  auto target = move_into_place(fs::path(s.temp_path), wanted, s.message.file_name.value_or(""));
  // The session and its file are still in place here, so a failed move can be tried again.
  if (!target) {
    co_return std::unexpected(
        failure(http::status::internal_server_error,
                i18n::translate_with_params("backend.commands.saveFileFailed", {{"err", target.error()}})));
  }

  // Removed only after the move. A crash in between leaves a session file whose partial file is
  // gone, and resume_upload_sessions passes over such a session.
  co_await table.take(upload_id);
  remove_upload_session(state, upload_id);
  // The session no longer exists, so the wait for the history below need not hold up others on
  // this id.
  writer.unlock();

  record_receive_done(ctx, s.message, *target, s.size, s.received);
  // The sender counts the file as delivered once it has its answer.
  co_await history_changes_durable(*state.history);
  co_return path_for_display(*target);
}

// Gives back the session it removed, from the table or else from its file, or none when neither
// has one. Receive activity is cleared in both cases. The partial file stays when another open
// session names it.
asio::awaitable<std::optional<UploadSession>> discard_upload_session(ServerContext ctx, std::string upload_id) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  auto writer = co_await table.lock_session(upload_id);
  // Ended before the session file is removed, or a late record could write the file again.
  table.end_flusher(upload_id, true);
  auto held = co_await table.take(upload_id);
  if (!held) {
    auto stored = load_upload_session_file(upload_session_path(state, upload_id));
    if (stored && stored->message.id == upload_id) held = std::move(stored);
  }
  state.transfers.clear_receive_activity(upload_id);
  if (!held) co_return std::nullopt;
  remove_upload_session(state, upload_id);
  const bool shared = co_await partial_owned_elsewhere(table, upload_id, held->temp_path);
  if (!shared) remove_file_quietly(held->temp_path);
  co_return held;
}

asio::awaitable<void> cancel_upload_session(ServerContext ctx, std::string upload_id) {
  const auto discarded = co_await discard_upload_session(ctx, upload_id);
  if (!discarded) co_return;
  // A cancel from this device's user has removed the message already; one
  // from the sender leaves it, and it must not stand as receiving.
  const auto updated = ctx.state->history->update(upload_id, [](ChatMessage& m) {
    // Outgoing messages and those already done or failed stay as they are, so a late cancel cannot
    // turn a received file into a failed one.
    if (m.direction != "in" || m.status == MessageStatus::Done || m.status == MessageStatus::Failed) return false;
    m.status = MessageStatus::Failed;
    return true;
  });
  if (!updated) co_return;
  const ChatMessage stored = *updated;
  announce_receive_failed(ctx, stored, stored.file_size.value_or(0), stored.transferred);
}

namespace {

// A template because its element type is local to resume_upload_sessions and cannot be named here.
template <class Found>
std::unordered_set<std::string> found_partials(const std::vector<Found>& found) {
  std::unordered_set<std::string> out;
  for (const auto& f : found) out.insert(f.session.temp_path);
  return out;
}

// Partial files of earlier runs that no session file names; a received
// file that merely ends in ".part" is named by its message.
void remove_leftover_partials(const AppState& state, std::unordered_set<std::string> kept) {
  for (const auto& m : state.history->history_snapshot())
    if (m.file_path) kept.insert(*m.file_path);
  remove_unclaimed_partials(state.settings.receive_dir(), [&](const std::string& path) { return kept.contains(path); });
}

}  // namespace

// Takes up the sessions of an earlier run in three steps: read and sort the session files, enter
// them in the table as paused or finished, then commit the finished ones and clear leftover
// partial files.
asio::awaitable<void> resume_upload_sessions(ServerContext ctx) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  const fs::path folder = state.data_dir / "uploads";

  struct Found {
    fs::path file;
    UploadSession session;
  };
  std::vector<Found> found;
  {
    std::error_code ec;
    // No folder: nothing to take up, but the clean-up below still runs.
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() != ".json") continue;
      auto session = load_upload_session_file(it->path());
      // An unreadable session is not added to `found`, so its partial file is not protected from
      // the clean-up at the end.
      if (!session || session->message.id.empty()) continue;
      found.push_back({it->path(), std::move(*session)});
    }
  }
  // Two files never rightly name one partial file; the newest one does.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Sorting puts sessions with the same partial file side by side, newest first: of last chunk
    // times 100 and 200, the one at 200 is kept and the session file of the other is removed
    // below.
    if (a.session.temp_path != b.session.temp_path) return a.session.temp_path < b.session.temp_path;
    return a.session.last_chunk_ts > b.session.last_chunk_ts;
  });

  std::vector<std::string> finished;
  {
    auto guard = co_await table.lock();
    const std::string* previous_partial = nullptr;
    for (auto& [file, s] : found) {
      const bool stale = previous_partial && *previous_partial == s.temp_path;
      // Points into `found`, which must not grow or be reordered during this loop. It is set
      // before the skip, so a third session with the same path is caught as well.
      previous_partial = &s.temp_path;
      if (stale) {
        std::error_code ec;
        fs::remove(file, ec);
        continue;
      }
      const std::string id = s.message.id;
      // A session already in the table is the live one and is not replaced by its file.
      if (table.sessions.contains(id)) continue;
      const PartialState on_disk = reconcile_partial_file(s);
      if (on_disk == PartialState::Missing) continue;
      if (s.received >= s.size) {
        table.sessions[id] = s;
        // Only collected here: commit_upload_session takes the table lock itself, so it has to
        // wait until this guard is released.
        finished.push_back(id);
        continue;
      }
      mark_interrupted(s);
      s.message.transferred = s.received;
      s.message = state.history->upsert_history_message(s.message);
      emit_chat_message(ctx, s.message);
      emit_receive_progress(ctx, s.message, s.size, s.received, MessageStatus::Paused);
      table.sessions[id] = s;
      if (on_disk == PartialState::Shortened) save_upload_session(state, id, s);
    }
  }

  for (const auto& id : finished) {
    auto done = co_await commit_upload_session(ctx, id);
    if (!done) std::cerr << "[corvane] 完成上次的接收失败：" << done.error().text << '\n';
  }
  // Runs after the commits, since it reads the history they change. Every session read above
  // protects its partial file, even one that was not entered in the table.
  remove_leftover_partials(state, found_partials(found));
}

}  // namespace corvane::server
