#pragma once

// The visitor's downloads from an owner's shared folders: one file in the
// foreground, background tasks with their controls, a selection packed into
// one archive, and local copies for a drag-out.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "records/remote.hpp"

namespace corvane::commands {

boost::asio::awaitable<CommandResult> download_remote_access_file(CommandContext ctx, std::string peer_id,
                                                                  std::string path, std::optional<std::string> name,
                                                                  std::optional<bool> open);

boost::asio::awaitable<CommandResult> start_remote_download(CommandContext ctx, std::string peer_id, std::string path,
                                                            std::optional<std::string> name);
enum class RemoteDownloadAction { Pause, Resume, Cancel };
boost::asio::awaitable<CommandResult> control_remote_download(CommandContext ctx, std::string id,
                                                              RemoteDownloadAction action);

// The selection walked and packed, each file streamed straight into one
// stored archive in the receive folder; returns the archive's path.
boost::asio::awaitable<CommandResult> download_remote_access_selection(CommandContext ctx, std::string peer_id,
                                                                       std::vector<RemoteSelectionItem> items);
// Local copies in the data folder's "drag-export": one file per selected
// file, one archive per selected folder, returned in the items' order.
boost::asio::awaitable<CommandResult> prepare_remote_drag(CommandContext ctx, std::string peer_id,
                                                          std::vector<RemoteSelectionItem> items);

}  // namespace corvane::commands
