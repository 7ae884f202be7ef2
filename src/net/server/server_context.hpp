#pragma once

// What every handler of the peer HTTP service gets: the shell's handle, the
// shared state, the table of incoming chunked uploads and the hooks into
// code that lives elsewhere (sending, discovery, the desktop). Copied into
// each handler call; every member is a pointer, so a copy is cheap.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/chat_message.hpp"
#include "records/discovery.hpp"

namespace corvane {

class AppHandle;
struct AppState;
// Defined with the upload routes.
struct UploadSessionTable;

namespace server {

// The folder of the running executable; none when it cannot be found.
std::optional<std::filesystem::path> running_program_dir();

struct ServerHooks {
  // Delivers one outgoing text record to the peer (the keep-pending flag
  // off), stores it with its outcome and emits "chat-message"; the stored
  // record, or the translated error text of the failed delivery.
  std::function<boost::asio::awaitable<std::expected<ChatMessage, std::string>>(ChatMessage record, PeerInfo peer)>
      send_text;
  // Records one outgoing file message for `path` and starts its upload; the
  // stored record, or the translated refusal.
  std::function<std::expected<ChatMessage, std::string>(PeerInfo peer, std::string path)> send_file;
  // The peer table changed. Unset: "peers-updated" is emitted here with the
  // table sorted by nickname.
  std::function<void()> peers_updated;
  // Something arrived that the user should notice. Unset: nothing happens.
  std::function<void()> request_attention;
  // Second place the share route looks (the update manifest and its
  // installer only).
  std::optional<std::filesystem::path> program_dir = running_program_dir();
  // The secret a local script sends in kLocalTokenHeader (router.hpp); the
  // user's own account reads it from the data folder. Empty: the local
  // scripting routes refuse everyone.
  std::string local_token;
};

struct ServerContext {
  AppHandle* app = nullptr;
  std::shared_ptr<AppState> state;
  std::shared_ptr<UploadSessionTable> uploads;
  std::shared_ptr<const ServerHooks> hooks = std::make_shared<ServerHooks>();
};

}  // namespace server
}  // namespace corvane
