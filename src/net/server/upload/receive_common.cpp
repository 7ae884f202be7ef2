/*
 * Turns upload metadata into what a receive works with (cleaned names, a history message, a
 * folder), emits its events through the app handle, and copies a request body into an open file.
 * The helpers keep no state of their own; what they need comes through the context or the
 * arguments. Events are built from a message that already exists, so a caller makes the message
 * first and reports on it afterwards. The copy loop returns its faults in its outcome and leaves
 * the file open, so the caller decides what becomes of both.
 */
#include "net/server/upload/receive_common.hpp"

#include "common/i18n/translations.hpp"
#include "common/json/record.hpp"
#include "common/util/file_names.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "net/server/upload/partial_files.hpp"
#include "records/history_views.hpp"

namespace corvane::server {

void settle_peer_meta(UploadMeta& meta, std::string_view source) {
  meta.from_ip = std::string(source);
  meta.from_name = util::without_bidi_controls(meta.from_name);
  meta.file_name = util::without_bidi_controls(meta.file_name);
}

PeerResponse failure_response(const UploadFailure& failure) { return text_response(failure.status, failure.text); }

ChatMessage incoming_file_message(const UploadMeta& meta, std::string id, std::string file_name, std::int64_t now) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = meta.from;
  m.peer_name = util::without_bidi_controls(meta.from_name);
  m.direction = "in";
  m.kind = "file";
  // Cleaned here as well, because the name is an argument of its own and need not be the one
  // settle_peer_meta went over.
  m.file_name = util::without_bidi_controls(file_name);
  m.file_size = meta.size;
  m.status = MessageStatus::Receiving;
  m.ts = now;
  // A sender time below 1 counts as not given and the local time takes its place: with meta.ts 0
  // and now 5000, sender_ts is 5000.
  m.sender_ts = meta.ts >= 1 ? meta.ts : now;
  m.batch_id = meta.batch_id;
  return m;
}

std::filesystem::path sender_folder(const Settings& settings, std::string_view from_name, std::string_view from) {
  return util::peer_folder_name(settings.receive_dir(), from_name, from,
                                [](std::string_view key) { return i18n::translate(key); });
}

std::string path_for_display(const std::filesystem::path& path) { return util::lossy_utf8(util::path_text(path)); }

void emit_chat_message(const ServerContext& ctx, const ChatMessage& message) {
  ctx.app->events().emit("chat-message", chat_message_to_json(message));
}

void emit_receive_progress(const ServerContext& ctx, const ChatMessage& message, std::uint64_t size,
                           std::uint64_t transferred, MessageStatus status) {
  const TransferProgress progress{.id = message.id,
                                  .peer_id = message.peer_id,
                                  .direction = "in",
                                  .file_name = message.file_name.value_or(""),
                                  .size = size,
                                  .transferred = transferred,
                                  .status = status};
  ctx.app->events().emit("transfer", write_transfer_progress(progress));
}

void emit_notice(const ServerContext& ctx, std::string_view text) {
  ctx.app->events().emit("notice", json::to_json(std::string(text)));
}

void emit_message_removed(const ServerContext& ctx, std::string_view id) {
  ctx.app->events().emit("message-removed", json::to_json(std::string(id)));
}

std::string file_received_text(const ChatMessage& message) {
  const std::string file = message.file_name.value_or("");
  return i18n::translate_with_params("backend.server.fileReceivedFrom", {{"name", message.peer_name}, {"file", file}});
}

// Each round writes the piece held in memory, then tries to move bytes straight into the file, and
// reads into memory when no move is possible. `out.written` counts both kinds and gives the next
// position after `offset`, so the pieces lie back to back. On a fault it still tells how much had
// been written before.
boost::asio::awaitable<StreamOutcome> stream_body_to_file(BodyReader& body, int fd, std::uint64_t offset,
                                                          std::uint64_t limit, std::string_view first,
                                                          std::vector<char>& buffer,
                                                          const std::function<bool(std::uint64_t)>& keep_going) {
  StreamOutcome out;
  std::string_view piece = first;
  char probe = 0;
  for (;;) {
    if (!piece.empty()) {
      // Subtracting from the limit avoids a sum that could overflow. With a limit of 10 and 8
      // written, a piece of 3 exceeds the room of 2 and none of it is written.
      if (piece.size() > limit - out.written) {
        out.fault = StreamFault::TooLong;
        co_return out;
      }
      auto wrote = write_at(fd, piece, offset + out.written);
      if (!wrote) {
        out.fault = StreamFault::Write;
        out.error = std::move(wrote.error());
        co_return out;
      }
      out.written += piece.size();
      if (keep_going && !keep_going(out.written)) {
        out.fault = StreamFault::Stopped;
        co_return out;
      }
    }
    // Straight from the connection into the file where the body allows;
    // a full limit is left to read_some, which finds any byte too many.
    if (out.written < limit) {
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit - out.written, kReceiveBufferBytes));
      auto moved = co_await body.move_into(fd, offset + out.written, room);
      // An empty `moved` means no move was possible, and the loop goes on to read_some. Otherwise
      // it holds either a fault or a byte count, where 0 is the end of the body.
      if (moved) {
        if (!*moved) {
          const auto& fault = moved->error();
          out.fault = fault.in_file ? StreamFault::Write : StreamFault::Stream;
          out.error = fault.in_file ? system_error_text(fault.error.value()) : fault.error.message();
          co_return out;
        }
        if (**moved == 0) co_return out;
        out.written += **moved;
        if (keep_going && !keep_going(out.written)) {
          out.fault = StreamFault::Stopped;
          co_return out;
        }
        // The old piece was written at the top of this round; kept, it would be written again in
        // the next.
        piece = {};
        continue;
      }
    }
    // Once all that is allowed has come, one byte tells whether the body
    // ends there: no buffer to make for that.
    std::span<char> into(&probe, 1);
    if (out.written < limit) {
      // The first read mostly takes what came with the head, before the
      // moves go on: a full buffer only once the body goes through memory.
      const std::size_t room = buffer.empty() ? kFirstReadBytes : kReceiveBufferBytes;
      // The size only grows: an empty buffer gets 64 KiB for the first read and 1 MiB for the
      // next. The span is taken after the resize, which may move the storage. It may be larger
      // than the room left, so the check at the top of the loop has to catch any excess.
      if (buffer.size() < room) buffer.resize(room);
      into = std::span<char>(buffer.data(), buffer.size());
    }
    // At the limit this reads into the one-byte probe: 0 bytes end the copy without a fault, while
    // 1 byte becomes a piece larger than the room of 0 and ends it as TooLong.
    auto got = co_await body.read_some(into);
    if (!got) {
      out.fault = StreamFault::Stream;
      out.error = got.error().message();
      co_return out;
    }
    if (*got == 0) co_return out;
    // Only a view of the buffer or the probe, so it must be written before the next read or
    // resize; the top of the loop does that.
    piece = std::string_view(into.data(), *got);
  }
}

}  // namespace corvane::server
