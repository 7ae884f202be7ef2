/*
 * Binds the command names of remote access to their handlers in the command table. Each entry
 * pairs a list of argument types with a list of argument keys in the same order, then gives the
 * function to run. Handlers that wait on a peer are added as async, while those that answer at
 * once are added as sync. The pause, resume and cancel names share one handler per direction, with
 * a small lambda choosing the action.
 */
#include "commands/remote/register.hpp"

#include "commands/remote/download_commands.hpp"
#include "commands/remote/remote_commands.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

void register_remote_commands(CommandTable& table) {
  using commands::SharedDownloadAction;
  // Types and keys match by position: requestId is the string, approved the bool, roots the list.
  // A change to the handler's parameters has to be made in both lists, and in the same order.
  table.add_async<std::string, bool, std::vector<std::string>>(
      "respond_remote_access", {"requestId", "approved", "roots"}, commands::respond_remote_access);
  table.add_async<std::string>("disconnect_remote_access", {"peerId"}, commands::disconnect_remote_access);
  // The handler needs no application state, so the lambda drops the context to fit the table's
  // call shape.
  table.add_sync<std::optional<std::string>>(
      "list_local_folders", {"path"},
      [](CommandContext&, const std::optional<std::string>& path) { return commands::list_local_folders(path); });
  // The lambda is a plain function that hands back the handler's awaitable. Context and id are
  // moved into the handler's by-value parameters, so they live in its coroutine and not in the
  // lambda's finished call.
  table.add_async<std::string>("pause_shared_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_shared_download(std::move(ctx), std::move(id), SharedDownloadAction::Pause);
  });
  table.add_async<std::string>("resume_shared_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_shared_download(std::move(ctx), std::move(id), SharedDownloadAction::Resume);
  });
  table.add_async<std::string>("cancel_shared_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_shared_download(std::move(ctx), std::move(id), SharedDownloadAction::Cancel);
  });
  table.add_async<std::string>("start_remote_access", {"peerId"}, commands::start_remote_access);
  table.add_async<std::string>("request_remote_reselect", {"peerId"}, commands::request_remote_reselect);
  table.add_async<std::string>("stop_remote_access", {"peerId"}, commands::stop_remote_access);
  table.add_async<std::string>("remote_access_alive", {"peerId"}, commands::remote_access_alive);
  table.add_async<std::string, std::optional<std::string>, std::optional<bool>>(
      "list_remote_access", {"peerId", "path", "enter"}, commands::list_remote_access);
  // The handler takes the state alone, not the whole context, and builds its address without
  // waiting, hence the sync entry.
  table.add_sync<std::string, std::string>(
      "remote_access_preview_url", {"peerId", "path"},
      [](CommandContext& ctx, const std::string& peer_id, const std::string& path) {
        return commands::remote_access_preview_url(*ctx.state, peer_id, path);
      });
  using commands::RemoteDownloadAction;
  table.add_async<std::string, std::string, std::optional<std::string>, std::optional<bool>>(
      "download_remote_access_file", {"peerId", "path", "name", "open"}, commands::download_remote_access_file);
  table.add_async<std::string, std::string, std::optional<std::string>>(
      "start_remote_download", {"peerId", "path", "name"}, commands::start_remote_download);
  // Same three-way split as for the shared downloads above, but with the visitor's own action type
  // and handler. The two enums are separate types, so they cannot be mixed up here.
  table.add_async<std::string>("pause_remote_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_remote_download(std::move(ctx), std::move(id), RemoteDownloadAction::Pause);
  });
  table.add_async<std::string>("resume_remote_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_remote_download(std::move(ctx), std::move(id), RemoteDownloadAction::Resume);
  });
  table.add_async<std::string>("cancel_remote_download", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::control_remote_download(std::move(ctx), std::move(id), RemoteDownloadAction::Cancel);
  });
  table.add_async<std::string, std::vector<RemoteSelectionItem>>(
      "download_remote_access_selection", {"peerId", "items"}, commands::download_remote_access_selection);
  table.add_async<std::string, std::vector<RemoteSelectionItem>>("prepare_remote_drag", {"peerId", "items"},
                                                                 commands::prepare_remote_drag);
}

}  // namespace corvane
