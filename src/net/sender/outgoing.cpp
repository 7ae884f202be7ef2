/*
 * Creates the history records of outgoing messages and starts their uploads. A new send checks the
 * port, the file and the spawner before its first write, then stores the record, emits it and only
 * then hands it to the uploader, so an error leaves no record behind and the upload's own events
 * follow the record's. Messages for an absent peer take the same route with status pending and
 * stop after the event. What is emitted and returned is the record the history gave back, not the
 * local draft.
 */
#include "net/sender/outgoing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "records/history_views.hpp"

namespace corvane::sender {

namespace {

// One clock reading serves both ts and sender_ts, since this device is the sender. The caller
// fills in the text or file fields.
ChatMessage outgoing_record(std::string peer_id, std::string peer_name, std::string kind, MessageStatus status) {
  ChatMessage m;
  m.id = util::new_uuid_v4();
  m.peer_id = std::move(peer_id);
  m.peer_name = std::move(peer_name);
  m.direction = "out";
  m.kind = std::move(kind);
  m.status = status;
  m.ts = util::now_millis();
  m.sender_ts = m.ts;
  return m;
}

ChatMessage file_record(std::string peer_id, std::string peer_name, MessageStatus status,
                        const std::filesystem::path& path, std::uint64_t size, std::optional<std::string> batch_id) {
  ChatMessage m = outgoing_record(std::move(peer_id), std::move(peer_name), "file", status);
  m.file_name = outgoing_file_name(path);
  m.file_size = size;
  m.file_path = util::path_text(path);
  m.batch_id = std::move(batch_id);
  return m;
}

// Starting an upload without the uploader wired in would leave the record
// "sending" with nothing behind it.
void require_spawner(const UploadSpawner& spawn) {
  // Calling an empty std::function would throw, and in a new send the record would be stored by
  // then, so the check runs before the first write.
  if (!spawn) {
    std::fputs("[corvane] no upload spawner set for an outgoing file\n", stderr);
    std::abort();
  }
}

void hand_to_uploader(AppHandle& app, const std::shared_ptr<AppState>& state, const PeerInfo& peer,
                      const std::filesystem::path& path, const ChatMessage& message, std::uint64_t size,
                      const UploadSpawner& spawn) {
  // A restarted message keeps its id, so a cancel mark from an earlier attempt may still be set
  // and must go before the new task starts. The control is registered before the spawn, so it can
  // be found by message id from the task's first moment.
  state->transfers.clear_transfer_cancelled(message.id);
  auto control = state->transfers.register_send_control(message.id);
  // UploadStart holds its own peer, path and message, so the task does not need the caller's to
  // outlive this call.
  spawn(app, state, UploadStart{peer, path, message, size, std::move(control)});
}

}  // namespace

std::expected<FileInfo, std::string> file_metadata(const std::filesystem::path& path) {
  struct stat st {};
  // Only a failed stat is an error here; a directory, or a link to one, succeeds with regular
  // false and is left to the callers to refuse or skip. errno is read at once, before another call
  // can overwrite it.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::system_category().message(errno));
  return FileInfo{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::string outgoing_file_name(const std::filesystem::path& path) {
  std::filesystem::path last;
  for (const auto& part : path) {
    // A trailing slash yields an empty last part, so "/home/docs/" and "/home/docs/." both give
    // "docs"; "/" leaves nothing and ends in the unnamed-file text.
    if (part.empty() || part == "." || part == "/") continue;
    last = part;
  }
  const std::string& name = last.native();
  // The name goes into JSON events, which need valid UTF-8, and ".." points to a parent directory
  // instead of naming a file.
  if (name.empty() || name == ".." || !util::is_valid_utf8(name)) return i18n::translate("common.unnamedFile");
  return name;
}

std::optional<PeerInfo> find_peer(const Peers& peers, std::string_view peer_id) {
  return peers.find(std::string(peer_id));
}

void emit_chat_message(AppHandle& app, const ChatMessage& message) {
  app.events().emit("chat-message", chat_message_to_json(message));
}

// Size and status come from the caller, not from the record, so progress can be reported without
// changing the record first.
void emit_transfer_event(AppHandle& app, const ChatMessage& message, std::uint64_t size, std::uint64_t transferred,
                         MessageStatus status) {
  TransferProgress progress{.id = message.id,
                            .peer_id = message.peer_id,
                            .direction = message.direction,
                            .file_name = message.file_name.value_or(""),
                            .size = size,
                            .transferred = transferred,
                            .status = status};
  app.events().emit("transfer", write_transfer_progress(progress));
}

ChatMessage queue_text_for_offline_peer(AppHandle& app, AppState& state, const std::string& peer_id,
                                        const std::string& text, bool rich) {
  // The peer has no table entry to take a nickname from, so the name comes from earlier history,
  // or the id stands in for it.
  ChatMessage m = outgoing_record(peer_id, state.history->peer_name_from_history(peer_id).value_or(peer_id), "text",
                                  MessageStatus::Pending);
  m.text = text;
  m.rich = rich;
  ChatMessage stored = state.history->upsert_history_message(m);
  emit_chat_message(app, stored);
  return stored;
}

std::vector<ChatMessage> queue_files_for_offline_peer(AppHandle& app, AppState& state, const std::string& peer_id,
                                                      const std::vector<std::string>& paths) {
  const std::string batch_id = util::new_uuid_v4();
  std::vector<ChatMessage> records;
  for (const auto& text : paths) {
    const std::filesystem::path path(text);
    auto info = file_metadata(path);
    if (!info || !info->regular) continue;
    auto name = state.history->peer_name_from_history(peer_id).value_or(peer_id);
    records.push_back(file_record(peer_id, std::move(name), MessageStatus::Pending, path, info->size, batch_id));
  }
  // Reached with nothing when no path was a regular file; the history is then not written and no
  // event goes out.
  if (records.empty()) return {};
  auto stored = state.history->upsert_history_messages(records);
  for (const auto& m : stored) emit_chat_message(app, m);
  return stored;
}

std::expected<ChatMessage, std::string> send_files_to_peer(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                           const PeerInfo& peer, const std::filesystem::path& path,
                                                           const std::optional<std::string>& batch_id,
                                                           const UploadSpawner& spawn) {
  // A peer can be known before its port is; 0 marks that, and an upload would have nowhere to
  // connect.
  if (peer.port == 0) return std::unexpected(i18n::translate("common.peerPortPending"));
  auto info = file_metadata(path);
  if (!info)
    return std::unexpected(i18n::translate_with_params("backend.sender.readFileFailed", {{"err", info.error()}}));
  if (!info->regular) return std::unexpected(i18n::translate("backend.sender.filesOnly"));
  require_spawner(spawn);

  ChatMessage m = file_record(peer.id, peer.nickname, MessageStatus::Sending, path, info->size, batch_id);
  state->transfers.clear_transfer_cancelled(m.id);
  ChatMessage stored = state->history->upsert_history_message(m);
  emit_chat_message(app, stored);
  // Follows "chat-message" so the front end has the record before its progress arrives. The spawn
  // comes last because the upload of a small file may report before that call returns.
  emit_transfer_event(app, stored, info->size, 0, MessageStatus::Sending);
  hand_to_uploader(app, state, peer, path, stored, info->size, spawn);
  return stored;
}

std::expected<std::vector<ChatMessage>, std::string> send_file_batch(
    AppHandle& app, const std::shared_ptr<AppState>& state, const PeerInfo& peer, const std::vector<std::string>& paths,
    const std::optional<std::string>& batch_id, const UploadSpawner& spawn) {
  if (peer.port == 0) return std::unexpected(i18n::translate("common.peerPortPending"));
  std::vector<ChatMessage> records;
  std::vector<std::filesystem::path> files;
  for (const auto& text : paths) {
    std::filesystem::path path(text);
    auto info = file_metadata(path);
    // Unlike the single send, an unreadable path is skipped, not reported; the files cause an
    // error only when none of them is left.
    if (!info || !info->regular) continue;
    records.push_back(file_record(peer.id, peer.nickname, MessageStatus::Sending, path, info->size, batch_id));
    // Grows in step with records, so index i means the same file in both; the path is moved only
    // after file_record has read it.
    files.push_back(std::move(path));
  }
  if (records.empty()) return std::unexpected(i18n::translate("backend.sender.filesOnly"));
  require_spawner(spawn);

  auto stored = state->history->upsert_history_messages(records);
  std::string payload;
  write_chat_message_list(stored, payload);
  app.events().emit("chat-messages", payload);
  // The path as given, not its text form in the record: the two differ for a
  // name that is not valid UTF-8.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Pairs by index, so it relies on the history returning one record for each one given, in the
    // same order.
    hand_to_uploader(app, state, peer, files[i], stored[i], stored[i].file_size.value_or(0), spawn);
  }
  return stored;
}

std::expected<void, std::string> start_file_send(AppHandle& app, const std::shared_ptr<AppState>& state,
                                                 const PeerInfo& peer, const std::filesystem::path& path,
                                                 const ChatMessage& message, std::uint64_t size,
                                                 const UploadSpawner& spawn) {
  if (peer.port == 0) return std::unexpected(i18n::translate("common.peerPortPending"));
  require_spawner(spawn);
  // The file is not looked at again: path and size go to the uploader as the caller gave them, and
  // a record that should show "sending" must be updated by the caller.
  hand_to_uploader(app, state, peer, path, message, size, spawn);
  return {};
}

// Works on its own copy, so the caller's record keeps its status until the caller stores the
// result.
ChatMessage failed_copy_of_message(ChatMessage message) {
  message.status = MessageStatus::Failed;
  return message;
}

}  // namespace corvane::sender
