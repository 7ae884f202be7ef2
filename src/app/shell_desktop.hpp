#pragma once

// The desktop pieces the shell itself provides, behind the interfaces set-up
// and the commands use. Pieces the shell does not have stay inert.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/screenshot.hpp"
#include "shell/shell.hpp"

namespace corvane {

class ShellDesktop final : public platform::DesktopIntegration {
 public:
  // Before set-up runs; the shell outlives every call.
  void attach(shell::Shell& shell);

  // The file managers' entries under the XDG folders, in the current
  // language; a failure is one line on standard error.
  void refresh_share_context_menu(const std::vector<PeerInfo>& peers) override;
  void remove_share_context_menu() override;
  // The tray with its items and the devices' submenu, in the current language.
  void create_tray_icon(AppHandle& app) override;
  void request_attention() override;
  void refresh_tray_texts() override;
  void create_screenshot_overlay_later(AppHandle& app) override;
  void start_screenshot_hotkey(AppHandle& app, const std::filesystem::path& data_dir, std::string hotkey,
                               bool enabled) override;
  std::optional<std::string> native_drag_files(const std::vector<std::string>& paths) override;

  // The tray's devices by the name the page shows; the menu is rebuilt only
  // when that list changes.
  void show_tray_devices(const std::vector<PeerInfo>& peers);
  // Runs on the main thread with the files picked for a device of the tray.
  void on_tray_send(shell::TraySend fn);

  // The hidden overlay window "screenshot", when the shell has none yet.
  std::expected<void, std::string> make_screenshot_overlay();
  // Runs on the hotkey's thread when the hotkey is pressed.
  void on_screenshot_hotkey(std::function<void()> fn);
  // The hotkey the commands change; not ready until start_screenshot_hotkey.
  std::shared_ptr<platform::ScreenshotHotkey> screenshot_hotkey();

 private:
  class HotkeySlot;

  std::mutex mutex_;
  shell::Shell* shell_ = nullptr;
  std::function<void()> on_hotkey_;
  shell::TraySend on_tray_send_;
  std::shared_ptr<HotkeySlot> hotkey_;
  std::mutex entries_mutex_;
};

// A clipboard chosen once the shell knows whether it runs GTK windows; empty
// until then.
class ClipboardSlot final : public platform::Clipboard {
 public:
  void use(std::shared_ptr<platform::Clipboard> clipboard);
  std::vector<std::string> file_paths() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::Clipboard> inner_ = std::make_shared<platform::NoClipboard>();
};

}  // namespace corvane
