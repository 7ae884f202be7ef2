#include "net/server/upload/chunk_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/file_names.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/state/app_state.hpp"
#include "net/server/signed_requests.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/receive_outcome.hpp"
#include "net/server/upload/upload_headers.hpp"
#include "net/server/upload/upload_sessions.hpp"

namespace corvane::server {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::string tr(std::string_view key) { return i18n::translate(key); }

PeerResponse text(http::status status, std::string_view key) { return text_response(status, tr(key)); }

PeerResponse text_with_err(http::status status, std::string_view key, std::string_view err) {
  return text_response(status, i18n::translate_with_params(key, {{"err", err}}));
}

PeerResponse too_long_chunk() {
  return text_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
}

PeerResponse order_error(std::uint32_t expected, std::uint32_t actual) {
  const std::string e = std::to_string(expected);
  const std::string a = std::to_string(actual);
  return text_response(http::status::conflict,
                       i18n::translate_with_params("backend.server.chunkOrderError", {{"expected", e}, {"actual", a}}));
}

PeerResponse chunk_answer(const UploadSession& s, bool duplicate) {
  nlohmann::json body{{"ok", true}, {"received", s.received}, {"size", s.size}};
  if (duplicate) body["duplicate"] = true;
  return json_value_response(body);
}

// The id of the upload a chunk belongs to.
std::optional<std::string> chunk_upload_id(const http::fields& headers) {
  auto id = usable_header(headers, "x-lan-upload-id");
  if (!id) id = usable_header(headers, "x-file-id");
  if (!id) return std::nullopt;
  return std::string(*id);
}

// The chunk's index; a missing or empty one counts as 0, one that is not a
// number is none, since reading it as 0 would write the chunk at the start.
std::optional<std::uint32_t> chunk_index(const http::fields& headers) {
  auto index = usable_header(headers, "x-lan-chunk-index");
  if (!index) index = usable_header(headers, "x-chunk-index");
  if (!index || index->empty()) return 0;
  return parse_u32_decimal(*index);
}

PeerResponse bad_chunk_index() { return text_response(http::status::bad_request, "invalid chunk index"); }

// What became of streaming one chunk into the partial file.
struct ChunkWrite {
  std::optional<PeerResponse> refusal;
  std::uint64_t written = 0;
  util::UniqueFd fd;  // the partial file, for the flusher to make durable
};

// Appends the body to the session's partial file, leaving its flush to the
// upload's flusher; on any failure the file is cut back to what the session
// had, so a broken chunk leaves nothing. The caller holds the id's session
// lock.
asio::awaitable<ChunkWrite> write_chunk(const ServerContext& ctx, const std::string& id, UploadSession& s,
                                        std::uint32_t index, BodyReader* body, std::string_view first,
                                        std::vector<char>& buffer) {
  ChunkWrite out;
  // Opened, never created: a partial file that went away stays away.
  util::UniqueFd fd(::open(s.temp_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  int open_error = 0;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    open_error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    open_error = EINVAL;
  }
  if (open_error != 0) {
    out.refusal = text_with_err(http::status::internal_server_error, "backend.server.writeTempFileFailed",
                                system_error_text(open_error));
    co_return out;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length < s.received) {
    // Counted bytes are gone from the disk: go back to what is there and
    // let the sender resume from it.
    fd.reset();
    ctx.uploads->end_flusher(id, true);
    reconcile_partial_file(s);
    co_await ctx.uploads->put(id, s);
    save_upload_session(*ctx.state, id, s);
    out.refusal = order_error(s.expected_index, index);
    co_return out;
  }
  if (length > s.received && ::ftruncate(fd.get(), static_cast<off_t>(s.received)) != 0) {
    out.refusal = text_with_err(http::status::internal_server_error, "backend.server.writeTempFileFailed",
                                system_error_text(errno));
    co_return out;
  }

  const std::uint64_t room = s.size - s.received;
  const std::uint64_t limit = std::min(room, kMaxChunkBytes);
  StreamOutcome streamed;
  if (body) {
    std::uint64_t handed = 0;
    const auto writeback = [&](std::uint64_t written) {
      if (written - handed >= kWritebackStep) {
        start_writeback(fd.get(), s.received + handed, written - handed);
        handed = written;
      }
      return true;
    };
    streamed = co_await stream_body_to_file(*body, fd.get(), s.received, limit, first, buffer, writeback);
  }
  if (streamed.fault != StreamFault::None || streamed.written == 0) {
    if (::ftruncate(fd.get(), static_cast<off_t>(s.received)) == 0) ::fdatasync(fd.get());
    switch (streamed.fault) {
      case StreamFault::TooLong:
        out.refusal =
            limit == room ? text(http::status::bad_request, "backend.server.chunkExceedsFile") : too_long_chunk();
        break;
      case StreamFault::Write:
      case StreamFault::Stopped:
        out.refusal =
            text_with_err(http::status::internal_server_error, "backend.server.writeTempFileFailed", streamed.error);
        break;
      case StreamFault::Stream:
        out.refusal =
            text_with_err(http::status::internal_server_error, "backend.server.receiveDataFailed", streamed.error);
        break;
      case StreamFault::None:
        out.refusal = text(http::status::bad_request, "backend.server.chunkEmpty");
        break;
    }
    co_return out;
  }
  out.written = streamed.written;
  out.fd = std::move(fd);
  co_return out;
}

// The history's record of an incoming file counts what its session file
// counts, so both sides show the same share of the file, paused or not.
std::function<void(const UploadSession&)> count_in_history(std::shared_ptr<AppState> state) {
  return [state = std::move(state)](const UploadSession& s) {
    state->history->update(s.message.id, [&](ChatMessage& m) {
      if (m.direction != "in" || m.status == MessageStatus::Done || m.status == MessageStatus::Failed) return false;
      if (m.transferred == s.received) return false;
      m.transferred = s.received;
      return true;
    });
  };
}

// Hands the written chunk to the upload's flusher and waits until at most
// this chunk is not yet durable, so the sender never gets more than one
// chunk ahead of the disk. The last chunk is durable before its answer, and
// so is a chunk whose sender closes the connection after it: no next chunk
// follows straight behind for its flush to overlap with. The caller holds
// the id's session lock.
asio::awaitable<std::expected<void, std::string>> flush_behind(const ServerContext& ctx, const std::string& id,
                                                               const UploadSession& s, RecordedCount before,
                                                               util::UniqueFd fd, bool sender_keeps_connection) {
  auto flusher = ctx.uploads->flusher_for(id, upload_session_path(*ctx.state, id), before, count_in_history(ctx.state));
  flusher->wrote(std::move(fd), s);
  const bool last = s.received >= s.size;
  const std::uint64_t needed = last || !sender_keeps_connection ? s.received : before.received;
  auto durable = co_await flusher->recorded_at_least(needed);
  co_return durable;
}

}  // namespace

asio::awaitable<PeerResponse> handle_upload_init(ServerContext ctx, PeerRequest& req, UploadMeta meta) {
  settle_peer_meta(meta, address_text(req.client.address()));
  const bool unproven = sender_unproven(ctx, req, meta.from);
  auto prepared = co_await prepare_upload_session(ctx, std::move(meta), false, unproven);
  if (!prepared) co_return failure_response(prepared.error());
  auto held = co_await ctx.uploads->find(*prepared);
  const std::uint64_t received = held ? held->received : 0;
  const std::uint32_t expected = held ? held->expected_index : 0;
  co_return json_value_response(
      nlohmann::json{{"expectedIndex", expected}, {"ok", true}, {"received", received}, {"uploadId", *prepared}});
}

asio::awaitable<PeerResponse> handle_upload_chunk(ServerContext ctx, PeerRequest& req) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  const http::fields& headers = req.message.base();

  const auto id_header = chunk_upload_id(headers);
  if (!id_header) co_return text(http::status::bad_request, "backend.server.missingUploadId");
  const std::string id = *id_header;
  const auto parsed_index = chunk_index(headers);
  if (!parsed_index) co_return bad_chunk_index();
  const std::uint32_t index = *parsed_index;

  const std::optional<std::uint64_t> declared = req.body ? req.body->content_length() : std::optional<std::uint64_t>(0);
  std::vector<char> buffer;
  std::string_view first;
  if (!declared) {
    // A body without a length: its first piece tells whether it is empty.
    buffer.resize(kReceiveBufferBytes);
    auto got = co_await req.body->read_some(std::span<char>(buffer.data(), buffer.size()));
    if (!got) {
      co_return text_with_err(http::status::internal_server_error, "backend.server.receiveDataFailed",
                              got.error().message());
    }
    first = std::string_view(buffer.data(), *got);
  }
  if (declared ? *declared == 0 : first.empty()) co_return text(http::status::bad_request, "backend.server.chunkEmpty");
  if (state.transfers.is_transfer_cancelled(id)) {
    co_await cancel_upload_session(ctx, id);
    co_return text(http::status::conflict, "common.receiverCancelled");
  }
  if (declared && *declared > kMaxChunkBytes) co_return too_long_chunk();

  auto writer = co_await table.lock_session(id);
  auto held = co_await table.find(id);
  if (!held) {
    writer.unlock();
    UploadMeta meta = parse_upload_headers(headers, address_text(req.client.address()));
    settle_peer_meta(meta, address_text(req.client.address()));
    // A session opened under any other id could never be found by this
    // chunk's id; nothing is opened then.
    if (id.empty() || meta.id != id) co_return text(http::status::not_found, "backend.server.uploadSessionMissing");
    const bool unproven = sender_unproven(ctx, req, meta.from);
    auto prepared = co_await prepare_upload_session(ctx, meta, true, unproven);
    if (!prepared) co_return failure_response(prepared.error());
    writer = co_await table.lock_session(id);
    held = co_await table.find(id);
    if (!held) co_return text(http::status::not_found, "backend.server.uploadSessionMissing");
  }
  UploadSession s = std::move(*held);
  if (index < s.expected_index) co_return chunk_answer(s, true);
  if (index > s.expected_index) co_return order_error(s.expected_index, index);
  if (declared && *declared > s.size - s.received)
    co_return text(http::status::bad_request, "backend.server.chunkExceedsFile");

  auto wrote = co_await write_chunk(ctx, id, s, index, req.body, first, buffer);
  if (wrote.refusal) co_return std::move(*wrote.refusal);

  const RecordedCount before{s.received, s.expected_index};
  s.received += wrote.written;
  s.expected_index += 1;
  s.last_chunk_ts = util::now_millis();
  state.transfers.touch_receive_activity(id);
  // The watchdog marks a chunk that stood still too long, also while it
  // streams; once it has arrived after all, the transfer is receiving again.
  const auto now_held = co_await table.find(id);
  if (now_held && now_held->interrupted) s.interrupted = true;
  if (s.interrupted) {
    s.interrupted = false;
    s.message.status = MessageStatus::Receiving;
    s.message.error_message.reset();
    s.message.transferred = before.received;
    s.message = state.history->upsert_history_message(s.message);
    emit_chat_message(ctx, s.message);
  }
  co_await table.put(id, s);
  const bool paused = state.transfers.is_receive_paused(id);
  auto durable = co_await flush_behind(ctx, id, s, before, std::move(wrote.fd), req.message.keep_alive());
  if (!durable) {
    // What was not flushed is cut off; the sender resends it.
    co_await settle_upload_writes(ctx, id);
    co_return text_with_err(http::status::internal_server_error, "backend.server.writeTempFileFailed", durable.error());
  }
  writer.unlock();

  emit_receive_progress(ctx, s.message, s.size, s.received, paused ? MessageStatus::Paused : MessageStatus::Receiving);
  if (s.auto_complete && s.received >= s.size) {
    auto done = co_await commit_upload_session(ctx, id);
    if (!done) co_return failure_response(done.error());
  }
  co_return chunk_answer(s, false);
}

asio::awaitable<PeerResponse> handle_upload_complete(ServerContext ctx, PeerRequest& req) {
  const auto id_header = usable_header(req.message.base(), "x-lan-upload-id");
  if (!id_header) co_return text(http::status::bad_request, "backend.server.missingUploadId");
  const std::string id(*id_header);
  if (ctx.state->transfers.is_transfer_cancelled(id)) {
    co_await cancel_upload_session(ctx, id);
    co_return text(http::status::conflict, "common.receiverCancelled");
  }
  auto done = co_await commit_upload_session(ctx, id);
  if (done) co_return json_value_response(nlohmann::json{{"ok", true}, {"path", *done}});
  if (done.error().status != http::status::not_found) co_return failure_response(done.error());
  // No session: success only when this file was really received, else the
  // sender has to start again with init.
  const auto m = ctx.state->history->find(id);
  const bool received = m && m->direction == "in" && m->status == MessageStatus::Done;
  if (received) co_return ok_response();
  co_return failure_response(done.error());
}

asio::awaitable<PeerResponse> handle_upload_abort(ServerContext ctx, PeerRequest& req) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;
  const http::fields& headers = req.message.base();
  const auto id_header = usable_header(headers, "x-lan-upload-id");
  if (!id_header) co_return ok_response();
  const std::string id(*id_header);
  state.transfers.set_receive_paused_flag(id, false);
  const auto reason = usable_header(headers, "x-lan-reason");
  const bool interrupted = reason && *reason == "interrupted";

  if (interrupted) {
    auto writer = co_await table.lock_session(id);
    // The paused record counts what is durable.
    co_await settle_upload_writes(ctx, id);
    auto held = co_await table.find(id);
    if (!held) co_return ok_response();
    UploadSession s = std::move(*held);
    state.transfers.clear_receive_activity(id);
    s.interrupted = true;
    mark_receive_paused(s.message);
    s.message.transferred = s.received;
    s.message = state.history->upsert_history_message(s.message);
    // Kept interrupted, so the next chunk shows the transfer as receiving.
    co_await table.put(id, s);
    save_upload_session(state, id, s);
    writer.unlock();
    announce_receive_paused(ctx, s.message, s.size, s.received);
    co_return ok_response();
  }

  const auto discarded = co_await discard_upload_session(ctx, id);
  if (!discarded) co_return ok_response();
  ChatMessage failed = discarded->message;
  failed.status = MessageStatus::Failed;
  const ChatMessage stored = state.history->upsert_history_message(failed);
  emit_chat_message(ctx, stored);
  const std::string notice_id = id + "-notice";
  state.history->remove_history_message(notice_id);
  emit_message_removed(ctx, notice_id);
  co_return ok_response();
}

asio::awaitable<PeerResponse> handle_upload_check(ServerContext ctx, PeerRequest&, UploadCheckRequest body) {
  const std::string_view name = util::trim_white_space(body.file_name);
  bool exists = false;
  if (!name.empty()) {
    const fs::path path = ctx.state->settings.receive_dir() /
                          util::safe_file_name(name, [](std::string_view key) { return i18n::translate(key); });
    std::error_code ec;
    exists = fs::exists(fs::symlink_status(path, ec)) && !ec;
  }
  co_return json_value_response(nlohmann::json{{"exists", exists}, {"ok", true}});
}

}  // namespace corvane::server
