#include "app/tray_devices.hpp"

#include <iostream>

#include "app/setup/share_args.hpp"
#include "app/shell_desktop.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

void wire_tray_devices(AppHandle& app, const std::shared_ptr<AppState>& state, ShellDesktop& desktop) {
  // Weak: the state must go with the application's shutdown, before the
  // shell and its listeners do.
  std::weak_ptr<AppState> weak = state;
  desktop.on_tray_send([&app, weak](std::string device_id, std::vector<std::string> paths) {
    auto s = weak.lock();
    if (!s) return;
    std::vector<std::string> args{"corvane", "--share-peer", std::move(device_id)};
    args.insert(args.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    // As a second start's hand-over: one bad path refuses the whole share.
    if (auto refused = refuse_share_args(args, "/")) {
      std::cerr << "[corvane] tray share: " << *refused << '\n';
      return;
    }
    if (auto share = parse_share_args(args, "/")) emit_context_share_pick(*s, app.events(), std::move(*share));
  });
  app.events().listen("peers-updated", [&desktop, weak](std::string_view) {
    if (auto s = weak.lock()) desktop.show_tray_devices(s->peers.sorted_by_nickname());
  });
  desktop.show_tray_devices(state->peers.sorted_by_nickname());
}

}  // namespace corvane
