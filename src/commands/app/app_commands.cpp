#include "commands/app/app_commands.hpp"

#include <algorithm>
#include <shared_mutex>

#include "commands/app/app_settings.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

ConfigView get_config(const AppState& state) {
  ConfigView view;
  view.self_id = state.self_id;
  view.nickname = state.current_nickname();
  view.download_dir = util::path_text(state.current_receive_dir());
  view.context_menu_enabled = state.context_menu_enabled.load();
  {
    std::shared_lock lock(state.screenshot_hotkey.mutex);
    view.screenshot_hotkey = state.screenshot_hotkey.value;
  }
  view.screenshot_enabled = state.screenshot_enabled.load();
  return view;
}

std::vector<PeerInfo> peer_list(AppState& state) {
  std::vector<PeerInfo> peers;
  std::lock_guard lock(state.peers.mutex);
  peers.reserve(state.peers.value.size());
  for (const auto& [id, peer] : state.peers.value) peers.push_back(peer);
  return peers;
}

void refresh_share_entries(AppState& state, platform::DesktopIntegration& desktop) {
  if (state.context_menu_enabled.load()) desktop.refresh_share_context_menu(peer_list(state));
}

void set_context_menu(AppState& state, platform::DesktopIntegration& desktop, bool enabled) {
  state.context_menu_enabled.store(enabled);
  save_config(state);
  if (enabled) {
    desktop.refresh_share_context_menu(peer_list(state));
  } else {
    desktop.remove_share_context_menu();
  }
}

CommandResult set_download_dir(AppState& state, const std::string& path) {
  const std::string trimmed(util::trim_white_space(util::lossy_utf8(path)));
  if (trimmed.empty()) return std::unexpected(i18n::translate("backend.commands.receiveDirRequired"));
  if (auto applied = apply_receive_folder(state, trimmed); !applied) return std::unexpected(applied.error());
  save_config(state);
  return json_result(state.build_self_info());
}

std::vector<PeerInfo> get_peers(AppState& state) {
  std::vector<PeerInfo> peers = peer_list(state);
  // std::string compares as unsigned bytes: a prefix sorts first.
  std::stable_sort(peers.begin(), peers.end(),
                   [](const PeerInfo& a, const PeerInfo& b) { return a.nickname < b.nickname; });
  return peers;
}

void restart_app(AppState& state, AppHandle& app) {
  state.history->flush();
  app.restart();
}

void exit_app(AppState& state, AppHandle& app) {
  save_history_before_exit(*state.history);
  app.exit(0);
}

}  // namespace corvane
