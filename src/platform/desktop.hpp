#pragma once

// The desktop pieces that set-up and the application commands drive but that
// live with the platform layer: the file manager's share entries, the tray,
// drag-out and the screenshot overlay and hotkey. Every call may fail
// quietly; none of them reports back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/discovery.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::platform {

// What a drag-out answers without a desktop window (browser mode).
inline constexpr std::string_view kDragOutNeedsWindow = "drag-out needs the desktop window";

class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;

  // Rewrites the file manager's "send to" entries, one per peer. The caller
  // skips it while the context-menu setting is off.
  virtual void refresh_share_context_menu(const std::vector<PeerInfo>& peers) = 0;
  virtual void remove_share_context_menu() = 0;

  virtual void create_tray_icon(AppHandle& app) = 0;
  // Something arrived that the user should notice: the tray blinks and an
  // unfocused main window asks for attention. From any thread.
  virtual void request_attention() = 0;
  // Rebuilds the tray menu and tooltip in the current language.
  virtual void refresh_tray_texts() = 0;

  // Creates the hidden screenshot overlay a little after start-up, off the
  // start-up path.
  virtual void create_screenshot_overlay_later(AppHandle& app) = 0;
  virtual void start_screenshot_hotkey(AppHandle& app, const std::filesystem::path& data_dir, std::string hotkey,
                                       bool enabled) = 0;

  // Starts dragging `paths` out of the main window under the held pointer
  // button; the text of why it cannot start, if it cannot. How the drag
  // ended comes later as "native-drag-end". On the main thread.
  virtual std::optional<std::string> native_drag_files(const std::vector<std::string>& /*paths*/) {
    return std::string(kDragOutNeedsWindow);
  }
};

// What set-up runs against until the platform layer provides these pieces:
// every call does nothing.
class InertDesktopIntegration final : public DesktopIntegration {
 public:
  void refresh_share_context_menu(const std::vector<PeerInfo>&) override {}
  void remove_share_context_menu() override {}
  void create_tray_icon(AppHandle&) override {}
  void request_attention() override {}
  void refresh_tray_texts() override {}
  void create_screenshot_overlay_later(AppHandle&) override {}
  void start_screenshot_hotkey(AppHandle&, const std::filesystem::path&, std::string, bool) override {}
};

}  // namespace corvane::platform
