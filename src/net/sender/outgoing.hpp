#pragma once

// The records of outgoing messages: texts and files kept "pending" for a
// peer that is away, and file records for a peer in the peer table, whose
// uploads are handed to the uploader at once. Every operation returns the
// stored record or a translated error text; errors leave the history as it
// was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.hpp"
#include "records/chat_message.hpp"
#include "records/discovery.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::sender {

// What the upload task of one file record gets.
struct UploadStart {
  PeerInfo peer;
  std::filesystem::path path;
  ChatMessage message;
  std::uint64_t size = 0;
  std::shared_ptr<SendControl> control;
};

// Starts the upload task of one file record and returns at once; the task
// reports its outcome through the history and events. The uploader provides
// it. The operations below that start uploads require it to be set.
using UploadSpawner = std::function<void(AppHandle& app, const std::shared_ptr<AppState>& state, UploadStart start)>;

// A regular file, with links followed, and its length.
struct FileInfo {
  bool regular = false;
  std::uint64_t size = 0;
};
// The system's error text when the metadata cannot be read.
std::expected<FileInfo, std::string> file_metadata(const std::filesystem::path& path);

// The last component of the path when it exists and is valid UTF-8, else the
// translated unnamed-file text.
std::string outgoing_file_name(const std::filesystem::path& path);

// A copy of the peer table's entry, taken under its lock.
std::optional<PeerInfo> find_peer(const Peers& peers, std::string_view peer_id);

void emit_chat_message(AppHandle& app, const ChatMessage& message);
// "transfer" with the record's id, peer, direction and file name ("" when none).
void emit_transfer_event(AppHandle& app, const ChatMessage& message, std::uint64_t size, std::uint64_t transferred,
                         MessageStatus status);

// A "pending" text for a peer that is not in the peer table; stored and
// emitted as "chat-message". Never fails.
ChatMessage queue_text_for_offline_peer(AppHandle& app, AppState& state, const std::string& peer_id,
                                        const std::string& text, bool rich);

// One "pending" file record per regular file, under one new batch id; paths
// that are missing or not files are skipped. Stored together, then emitted
// one "chat-message" each. Never fails; possibly empty.
std::vector<ChatMessage> queue_files_for_offline_peer(AppHandle& app, AppState& state, const std::string& peer_id,
                                                      const std::vector<std::string>& paths);

// Records one "sending" file message for `path`, emits "chat-message" and
// "transfer", and starts its upload.
std::expected<ChatMessage, std::string> send_files_to_peer(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                           const PeerInfo& peer, const std::filesystem::path& path,
                                                           const std::optional<std::string>& batch_id,
                                                           const UploadSpawner& spawn);

// One "sending" record per regular file (others skipped), stored together
// and emitted as one "chat-messages"; one upload per record.
std::expected<std::vector<ChatMessage>, std::string> send_file_batch(
    AppHandle& app, const std::shared_ptr<AppState>& state, const PeerInfo& peer, const std::vector<std::string>& paths,
    const std::optional<std::string>& batch_id, const UploadSpawner& spawn);

// Restarts the upload of an existing file record; neither changes nor
// stores the record.
std::expected<void, std::string> start_file_send(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                 const PeerInfo& peer, const std::filesystem::path& path,
                                                 const ChatMessage& message, std::uint64_t size,
                                                 const UploadSpawner& spawn);

// The record with status "failed"; nothing is stored.
ChatMessage failed_copy_of_message(ChatMessage message);

}  // namespace corvane::sender
