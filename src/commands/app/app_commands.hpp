#pragma once

// Bodies of the application commands that read and change this device's
// settings and identity, list the peers and end or restart the process.

#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.hpp"
#include "platform/desktop.hpp"
#include "records/config.hpp"
#include "records/discovery.hpp"

namespace corvane {

ConfigView get_config(const AppState& state);
void set_context_menu(AppState& state, platform::DesktopIntegration& desktop, bool enabled);
// SelfInfo, or the translated refusal; nothing changes when refused.
CommandResult set_download_dir(AppState& state, const std::string& path);
// Sorted by nickname, byte by byte, stably.
std::vector<PeerInfo> get_peers(AppState& state);
// The peers as the file manager's share entries list them.
std::vector<PeerInfo> peer_list(AppState& state);
// Refreshes the share entries unless the setting is off.
void refresh_share_entries(AppState& state, platform::DesktopIntegration& desktop);

// Every orderly end of the process writes the history first.
void restart_app(AppState& state, AppHandle& app);
void exit_app(AppState& state, AppHandle& app);

}  // namespace corvane
