#pragma once

// What the single-request and the chunked receive share: the incoming file
// message, the events the receiving side emits, refusals as values and the
// copying of a streamed request body into a file.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"
#include "records/chat_message.hpp"
#include "records/upload.hpp"

namespace corvane {
class Settings;
}

namespace corvane::server {

// Request bodies are read in pieces of this size, each written before the
// next is read, so memory does not grow with the file; large pieces keep the
// reads and writes per byte few.
inline constexpr std::size_t kReceiveBufferBytes = 1024 * 1024;
// ... except the first, which mostly takes the body bytes that came with
// the head (the connection reads heads in pieces of 64 KiB).
inline constexpr std::size_t kFirstReadBytes = 64 * 1024;

// A refusal of an upload operation: the status and the translated text.
struct UploadFailure {
  http::status status;
  std::string text;
};
PeerResponse failure_response(const UploadFailure& failure);

// What a request's metadata may say: the sender's address is the
// connection's, whatever the metadata claims, and names lose the characters
// that would make them read differently.
void settle_peer_meta(UploadMeta& meta, std::string_view source);

// The receiving side's record of an incoming file, status "receiving".
ChatMessage incoming_file_message(const UploadMeta& meta, std::string id, std::string file_name, std::int64_t now);

// The folder of the sender inside the current receive folder.
std::filesystem::path sender_folder(const Settings& settings, std::string_view from_name, std::string_view from);

// A path as the records and answers show it (invalid UTF-8 replaced).
std::string path_for_display(const std::filesystem::path& path);

void emit_chat_message(const ServerContext& ctx, const ChatMessage& message);
// "transfer" of an incoming file.
void emit_receive_progress(const ServerContext& ctx, const ChatMessage& message, std::uint64_t size,
                           std::uint64_t transferred, MessageStatus status);
void emit_notice(const ServerContext& ctx, std::string_view text);
void emit_message_removed(const ServerContext& ctx, std::string_view id);
// The notice of a finished receive, named after the file and its sender.
std::string file_received_text(const ChatMessage& message);

enum class StreamFault {
  None,
  Stream,   // the body could not be read (the sender stopped, the connection broke)
  Write,    // the file refused the bytes
  TooLong,  // more bytes came than allowed
  Stopped,  // the caller's check said stop
};

struct StreamOutcome {
  std::uint64_t written = 0;
  StreamFault fault = StreamFault::None;
  std::string error;  // the system's or the stream's text
};

// Copies the rest of `body` into `fd` from `offset`, at most `limit` bytes
// in all; `first` (already read, not yet written) goes first. After each
// written piece `keep_going(written)` may stop the copy. `buffer` is sized
// only when bytes have to pass through memory: moved bodies never need it.
boost::asio::awaitable<StreamOutcome> stream_body_to_file(BodyReader& body, int fd, std::uint64_t offset,
                                                          std::uint64_t limit, std::string_view first,
                                                          std::vector<char>& buffer,
                                                          const std::function<bool(std::uint64_t)>& keep_going);

}  // namespace corvane::server
