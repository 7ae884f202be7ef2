#pragma once

// The commands of remote access, both sides. Owner: answer a request, end a
// session, browse this computer's folders, control tracked downloads.
// Visitor: ask, ask again, stop, probe, list a folder of the owner.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"

namespace corvane::commands {

boost::asio::awaitable<CommandResult> respond_remote_access(CommandContext ctx, std::string request_id, bool approved,
                                                            std::vector<std::string> roots);
boost::asio::awaitable<CommandResult> disconnect_remote_access(CommandContext ctx, std::string peer_id);
CommandResult list_local_folders(const std::optional<std::string>& path);

enum class SharedDownloadAction { Pause, Resume, Cancel };
boost::asio::awaitable<CommandResult> control_shared_download(CommandContext ctx, std::string id,
                                                              SharedDownloadAction action);

boost::asio::awaitable<CommandResult> start_remote_access(CommandContext ctx, std::string peer_id);
boost::asio::awaitable<CommandResult> request_remote_reselect(CommandContext ctx, std::string peer_id);
boost::asio::awaitable<CommandResult> stop_remote_access(CommandContext ctx, std::string peer_id);
boost::asio::awaitable<CommandResult> remote_access_alive(CommandContext ctx, std::string peer_id);
boost::asio::awaitable<CommandResult> list_remote_access(CommandContext ctx, std::string peer_id,
                                                         std::optional<std::string> path, std::optional<bool> enter);
// The loopback address of the preview route for one file of an owner.
CommandResult remote_access_preview_url(const AppState& state, const std::string& peer_id, const std::string& path);

}  // namespace corvane::commands
