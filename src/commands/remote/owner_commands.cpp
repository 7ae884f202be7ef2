/*
 * Runs the owner's side of remote access: answering a request, ending a session, browsing local
 * folders and controlling a visitor's downloads. The session table in state.remote ties these
 * together: an approval puts a token and its folders there, and disconnect and cancel read the
 * visitor's address and token back from it. An approval waits for the visitor's answer and is
 * undone without one, while disconnect and cancel act locally first and then notify the visitor,
 * whatever comes of that. Failures come back as translated text.
 */
#include "commands/remote/remote_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/json/document.hpp"
#include "common/util/local_address.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/remote_access/activity.hpp"
#include "core/remote_access/shared_roots.hpp"
#include "core/state/app_state.hpp"
#include "net/client/remote_access_client.hpp"
#include "records/access.hpp"
#include "records/remote.hpp"

namespace corvane::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

CommandResult failure(std::string_view key) { return std::unexpected(i18n::translate(key)); }

// The visitor took the answer only when it said so: 2xx with "ok" true.
// {"ok":false} (an expired request on its side) keeps both sides as before.
bool answer_taken(const net::HttpResult& result) {
  if (!result || !result->success()) return false;
  auto doc = json::Document::parse(result->body);
  if (!doc || doc->root().kind() != json::Kind::Object) return false;
  bool ok = false;
  // The kind is tested before the value is read, so {"ok":1} or {"ok":"true"} counts as not taken,
  // as does an object without the key.
  doc->root().each_member([&](std::string_view key, json::Node value) {
    if (key == "ok") ok = value.kind() == json::Kind::Bool && value.boolean();
    return true;
  });
  return ok;
}

}  // namespace

// Works in three stages: check everything that can fail locally, tell the visitor, then settle the
// state. Until the visitor has taken the answer, the request stays pending, so a failed attempt
// can be answered again with the same id.
asio::awaitable<CommandResult> respond_remote_access(CommandContext ctx, std::string request_id, bool approved,
                                                     std::vector<std::string> roots) {
  auto& state = *ctx.state;
  const auto entry = state.remote.pending_access_requests.find(request_id);
  if (!entry) co_return failure("backend.commands.accessRequestExpired");
  if (entry->port == 0 || util::is_blank(entry->ip)) co_return failure("backend.commands.peerAddressUnknownAuth");

  std::vector<fs::path> canonical;
  std::string token;
  // A denial skips this block, so its payload goes out with an empty token and no roots.
  if (approved) {
    if (roots.empty()) co_return failure("backend.commands.selectFolderRequired");
    // One folder that does not resolve fails the whole approval. No session has been stored yet,
    // so there is nothing to undo.
    for (const auto& root : roots) {
      auto resolved = remote_access::resolve_shared_root(root);
      if (!resolved) {
        co_return std::unexpected(i18n::translate_with_params("backend.commands.folderUnavailable", {{"path", root}}));
      }
      canonical.push_back(std::move(*resolved));
    }
    canonical = remote_access::normalize_shared_roots(std::move(canonical));
    if (canonical.empty()) co_return failure("backend.commands.selectValidFolder");
    token = util::new_uuid_v4();
  }
  // The visitor is sent this display form, while the session keeps the canonical paths.
  const auto display = remote_access::display_roots(canonical);

  // A reselection keeps its old session until the new one is taken.
  std::optional<GrantedSession> previous = state.remote.granted_sessions.find(entry->peer_id);
  if (approved) {
    // Stored before the POST, because the visitor may use the token as soon as it arrives, before
    // its reply is back here. The old session must be read before this line, which replaces it
    // under the same peer id.
    state.remote.granted_sessions.put(
        entry->peer_id,
        GrantedSession{
            .token = token, .peer_name = entry->peer_name, .ip = entry->ip, .roots = canonical, .port = entry->port});
  }
  const AccessRespondPayload body{.request_id = request_id,
                                  .approved = approved,
                                  .from = state.self_id,
                                  .from_name = state.settings.nickname(),
                                  .from_ip = util::detect_local_ip(),
                                  .token = token,
                                  .roots = display,
                                  .ts = util::now_millis()};
  std::string host = entry->ip;
  std::string target = "/api/access/respond";
  std::string text = access_respond_payload_to_json(body);
  const auto result = co_await net::remote_post_json(std::move(host), entry->port, std::move(target), std::move(text));
  if (!answer_taken(result)) {
    if (approved) {
      // Back to how it was: the old session of a reselection, else none.
      state.remote.granted_sessions.update([&](auto& map) {
        auto it = map.find(entry->peer_id);
        // The table may have changed while the POST was awaited. Another token here means a newer
        // session, which this rollback must leave alone; a session already taken out must not be
        // brought back either.
        if (it == map.end() || it->second.token != token) return;
        if (previous)
          it->second = *previous;
        else
          map.erase(it);
      });
    }
    co_return failure("backend.commands.notifyPeerFailed");
  }
  // From here on the visitor has confirmed the answer, so the request is used up.
  state.remote.pending_access_requests.erase(request_id);
  if (approved) {
    // The new token has replaced the old session for good, so downloads begun under the earlier
    // choice of folders are stopped. A first grant has none to stop.
    if (previous) state.remote.cancel_shared_downloads_of(entry->peer_id);
    remote_access::record_activity(
        *ctx.app, state, entry->peer_id, entry->peer_name, "grant",
        i18n::translate_with_params("backend.commands.shareGranted", {{"count", std::to_string(canonical.size())}}));
    remote_access::emit_access_shared(*ctx.app, entry->peer_id, entry->peer_name, "active", canonical);
  } else {
    // Denying a reselection also ends the session the visitor already had. Denying a first request
    // has no session to take and just records the denial.
    if (entry->reselect) {
      if (auto removed = state.remote.granted_sessions.take(entry->peer_id)) {
        state.remote.cancel_shared_downloads_of(entry->peer_id);
        remote_access::emit_access_shared(*ctx.app, entry->peer_id, removed->peer_name, "ended", removed->roots);
      }
    }
    remote_access::record_activity(*ctx.app, state, entry->peer_id, entry->peer_name, "deny",
                                   i18n::translate("backend.commands.accessRejected"));
  }
  co_return json_null();
}

asio::awaitable<CommandResult> disconnect_remote_access(CommandContext ctx, std::string peer_id) {
  auto& state = *ctx.state;
  // Taking the session out first ends the access here even if the visitor cannot be reached, and a
  // second call for the same peer finds nothing. The copy taken still supplies the name, roots,
  // address and token used below.
  const auto session = state.remote.granted_sessions.take(peer_id);
  if (!session) co_return failure("backend.commands.deviceNotInSession");
  state.remote.cancel_shared_downloads_of(peer_id);
  remote_access::record_activity(*ctx.app, state, peer_id, session->peer_name, "ended",
                                 i18n::translate("backend.commands.accessDisconnected"));
  remote_access::emit_access_shared(*ctx.app, peer_id, session->peer_name, "ended", session->roots);
  std::string host = session->ip;
  std::string target = "/api/access/ended";
  std::string text = access_ended_payload_to_json(AccessEndedPayload{.from = state.self_id, .token = session->token});
  (void)co_await net::remote_post_json(std::move(host), session->port, std::move(target), std::move(text));
  co_return json_null();
}

CommandResult list_local_folders(const std::optional<std::string>& path) {
  // No path, or a blank one, is the top of the folder browser and lists the drive roots.
  if (!path || util::is_blank(*path)) return remote_entry_list_to_json(remote_access::drive_roots());
  std::error_code ec;
  const fs::path raw{std::string(util::trim_white_space(*path))};
  const auto canonical = fs::canonical(raw, ec);
  // A relative path could resolve against the process's working directory, so it is refused even
  // when canonical succeeds. The error code also covers a path that does not exist.
  if (ec || !raw.is_absolute()) return failure("backend.commands.folderInaccessible");
  if (!fs::is_directory(canonical, ec)) return failure("backend.commands.notAFolder");
  auto entries = remote_access::list_folder_entries(canonical);
  // The browser picks folders to share, so files are dropped from the listing.
  std::erase_if(entries, [](const RemoteEntry& e) { return !e.is_dir; });
  return remote_entry_list_to_json(entries);
}

// Pause and resume flip a flag on the shared control object and return at once, without a message
// to the visitor. Cancel leaves the switch and goes on to the steps below it.
asio::awaitable<CommandResult> control_shared_download(CommandContext ctx, std::string id,
                                                       SharedDownloadAction action) {
  auto& state = *ctx.state;
  const auto found = state.remote.shared_downloads.find(id);
  if (!found) co_return failure("backend.commands.downloadTaskMissing");
  const auto& control = *found;
  switch (action) {
    case SharedDownloadAction::Pause:
      control->paused.store(true);
      co_return json_null();
    case SharedDownloadAction::Resume:
      control->paused.store(false);
      co_return json_null();
    case SharedDownloadAction::Cancel:
      break;
  }
  control->cancel();
  remote_access::record_activity(
      *ctx.app, state, control->info.peer_id, control->info.peer_name, "ended",
      i18n::translate_with_params("backend.commands.downloadCancelledTrace", {{"name", control->info.file_name}}));
  // The session may have ended since the download began. Without one there is no token or address
  // to notify with, and the cancel has already taken effect here, so this still counts as success.
  const auto session = state.remote.granted_sessions.find(control->info.peer_id);
  if (!session) co_return json_null();
  std::string host = session->ip;
  std::string target = "/api/access/download/cancel";
  std::string text = access_download_cancel_payload_to_json(
      AccessDownloadCancelPayload{.token = session->token, .download_id = control->info.id});
  (void)co_await net::remote_post_json(std::move(host), session->port, std::move(target), std::move(text));
  co_return json_null();
}

}  // namespace corvane::commands
