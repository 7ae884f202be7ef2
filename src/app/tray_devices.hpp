#pragma once

// The tray's "send to" devices: they follow the peer table, and a device
// chosen there gets the files picked for it the way `--share-peer ID PATH…`
// hands them over (the same checks, then "context-share-sent").

#include <memory>

namespace corvane {

class AppHandle;
struct AppState;
class ShellDesktop;

// After set-up, with its state; the desktop outlives the shell's events.
void wire_tray_devices(AppHandle& app, const std::shared_ptr<AppState>& state, ShellDesktop& desktop);

}  // namespace corvane
