/*
 * Carries out the application commands on the shared state: reading and changing settings, listing
 * peers and ending the process. Changes go into the settings in memory first and are then written
 * by save_config. The share entries in the file manager follow the peer list and the context menu
 * setting.
 */
#include "commands/app/app_commands.hpp"

#include <algorithm>

#include "commands/app/app_settings.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

ConfigView get_config(const AppState& state) {
  ConfigView view;
  view.self_id = state.self_id;
  view.nickname = state.settings.nickname();
  view.download_dir = util::path_text(state.settings.receive_dir());
  view.context_menu_enabled = state.settings.context_menu_enabled();
  view.screenshot_hotkey = state.settings.screenshot_hotkey();
  view.screenshot_enabled = state.settings.screenshot_enabled();
  return view;
}

std::vector<PeerInfo> peer_list(AppState& state) { return state.peers.values(); }

void refresh_share_entries(AppState& state, platform::DesktopIntegration& desktop) {
  if (state.settings.context_menu_enabled()) desktop.refresh_share_context_menu(peer_list(state));
}

// The setting is stored and saved before the desktop is touched, so the choice is kept even when
// the entries cannot be written or removed.
void set_context_menu(AppState& state, platform::DesktopIntegration& desktop, bool enabled) {
  state.settings.set_context_menu_enabled(enabled);
  save_config(state);
  if (enabled) {
    desktop.refresh_share_context_menu(peer_list(state));
  } else {
    desktop.remove_share_context_menu();
  }
}

CommandResult set_download_dir(AppState& state, const std::string& path) {
  // The outer std::string copies the trimmed text before the temporary from lossy_utf8 is gone. "
  // /data/in " becomes "/data/in", and a text of blanks becomes empty and is refused below.
  const std::string trimmed(util::trim_white_space(util::lossy_utf8(path)));
  if (trimmed.empty()) return std::unexpected(i18n::translate("backend.commands.receiveDirRequired"));
  // Must succeed before the save, as it changes the settings in its last step and leaves them
  // alone on refusal.
  if (auto applied = apply_receive_folder(state.settings, trimmed); !applied) return std::unexpected(applied.error());
  save_config(state);
  return json_result(state.build_self_info());
}

// Sorts a copy, so the peer table keeps its order. "ab" comes before "abc", and "B" before "a"
// because capitals have the lower byte values.
std::vector<PeerInfo> get_peers(AppState& state) {
  std::vector<PeerInfo> peers = peer_list(state);
  // std::string compares as unsigned bytes: a prefix sorts first.
  std::stable_sort(peers.begin(), peers.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.nickname < b.nickname; });
  return peers;
}

void restart_app(AppState& state, AppHandle& app) {
  // Has to finish before the restart, or history not yet written could be lost.
  state.history->flush();
  app.restart();
}

void exit_app(AppState& state, AppHandle& app) {
  save_history_before_exit(*state.history);
  app.exit(0);
}

}  // namespace corvane
