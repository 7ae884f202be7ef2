/*
 * Connects the desktop interfaces that set-up and the commands call to the running shell: tray,
 * windows, file manager entries, screenshot hotkey and clipboard. Until attach stores the shell
 * pointer, the calls that need it do nothing or return an error. mutex_ guards that pointer, the
 * two callbacks and the hotkey slot, while entries_mutex_ keeps writes and removals of the share
 * entries apart. Callbacks are looked up when their event fires and run after the lock is
 * released, so they may be registered late or replaced.
 */
#include "app/shell_desktop.hpp"

#include <iostream>

#include "common/i18n/translations.hpp"
#include "platform/attention.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "platform/linux/desktop_entries/share_entries.hpp"
#include "platform/linux/screenshot/x11_screen.hpp"
#include "shell/autostart.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window.hpp"

namespace corvane {

namespace {
// The values are given by position, so their order must match the members of TrayTexts. They are
// translated anew on each call, which is how refresh_tray_texts picks up a language switch.
shell::TrayTexts tray_texts() {
  return {i18n::translate("tray.show"),          i18n::translate("tray.quit"),
          i18n::translate("app.name"),           i18n::translate("devicePicker.title"),
          i18n::translate("devicePicker.empty"), i18n::translate("chat.pickFilesTitle")};
}
void report_entries(const std::expected<void, std::string>& done) {
  if (!done) std::cerr << "[corvane] file manager entries: " << done.error() << '\n';
}
}  // namespace

void ShellDesktop::refresh_share_context_menu(const std::vector<PeerInfo>& peers) {
  namespace entries = platform::desktop_entries;
  auto roots = entries::roots_from_environment();
  auto program = shell::current_executable();
  // Both lookups must succeed before anything is written; when both fail, the folder error is the
  // one reported.
  if (!roots || !program) return report_entries(std::unexpected(!roots ? roots.error() : program.error()));
  entries::ShareMenu menu{*program, i18n::translate("app.name"), i18n::translate("contextShare.title"), {}};
  for (const auto& p : peers) menu.targets.push_back({p.id, p.nickname});
  // One writer at a time: a peer update and the switch may both refresh.
  std::lock_guard lock(entries_mutex_);
  report_entries(entries::write_share_entries(*roots, menu));
}

void ShellDesktop::remove_share_context_menu() {
  auto roots = platform::desktop_entries::roots_from_environment();
  if (!roots) return report_entries(std::unexpected(roots.error()));
  std::lock_guard lock(entries_mutex_);
  report_entries(platform::desktop_entries::remove_share_entries(*roots));
}

void ShellDesktop::attach(shell::Shell& shell) {
  std::lock_guard lock(mutex_);
  shell_ = &shell;
}

// Does nothing before attach. The handler given to the shell reads on_tray_send_ at the moment of
// a pick, so a receiver set after the tray exists still gets the files.
void ShellDesktop::create_tray_icon(AppHandle&) {
  std::lock_guard lock(mutex_);
  if (!shell_) return;
  shell_->create_tray(tray_texts(), [this](std::string device_id, std::vector<std::string> paths) {
    shell::TraySend fn;
    {
      std::lock_guard lock(mutex_);
      fn = on_tray_send_;
    }
    // Called without mutex_, which is not recursive: the receiver may then use methods of this
    // object that take it.
    if (fn) fn(std::move(device_id), std::move(paths));
  });
}

// A list that arrives before attach is dropped, not kept for later, so it has to be shown again
// once the shell is there.
void ShellDesktop::show_tray_devices(const std::vector<PeerInfo>& peers) {
  std::vector<shell::TrayDevice> devices;
  for (const auto& p : peers) devices.push_back({p.id, p.nickname});
  std::lock_guard lock(mutex_);
  if (shell_) shell_->set_tray_devices(std::move(devices));
}

void ShellDesktop::on_tray_send(shell::TraySend fn) {
  std::lock_guard lock(mutex_);
  on_tray_send_ = std::move(fn);
}

void ShellDesktop::request_attention() {
  std::shared_ptr<platform::WindowShell> window;
  {
    std::lock_guard lock(mutex_);
    if (shell_) window = shell_->window_shell();
  }
  // The shared pointer keeps the window shell alive after the lock is dropped, so the platform
  // call does not hold up other users of mutex_.
  if (window) platform::request_main_window_attention(window);
}

void ShellDesktop::refresh_tray_texts() {
  std::lock_guard lock(mutex_);
  if (shell_) shell_->set_tray_texts(tray_texts());
}

// Returns nothing once the drag is handed to the window, otherwise the reason as text. The paths
// are all checked before the drag starts: with an existing /tmp/a and a relative b, the answer is
// "cannot drag b: no such file" and /tmp/a is not dragged either.
std::optional<std::string> ShellDesktop::native_drag_files(const std::vector<std::string>& paths) {
  shell::Shell* shell = nullptr;
  {
    std::lock_guard lock(mutex_);
    shell = shell_;
  }
  if (!shell || !shell->native_windows()) return std::string(platform::kDragOutNeedsWindow);
  if (paths.empty()) return std::string("nothing to drag");
  for (const auto& p : paths) {
    std::error_code ec;
    // With ec, a path that cannot be examined counts as missing instead of throwing.
    if (!std::filesystem::path(p).is_absolute() || !std::filesystem::exists(p, ec))
      return "cannot drag " + p + ": no such file";
  }
  // The cast gives null for a missing window and for one that is not a ShellWindow, so both end in
  // the same error.
  auto window = std::dynamic_pointer_cast<shell::ShellWindow>(shell->window("main"));
  if (!window) return std::string("window not found: main");
  // The drag source reports the end itself ("native-drag-end").
  window->start_drag_out(paths, [](shell::DragEnd, const std::string&) {});
  return std::nullopt;
}

// The hotkey the command table holds from the start; the X11 one is put in
// once set-up knows the saved combination.
class ShellDesktop::HotkeySlot final : public platform::ScreenshotHotkey {
 public:
  // A forwarded call already running on the former hotkey keeps it alive through the pointer it
  // got from get().
  void use(std::shared_ptr<platform::ScreenshotHotkey> inner) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(inner);
  }
  std::expected<void, std::string_view> set_hotkey(std::string_view text) override { return get()->set_hotkey(text); }
  void set_enabled(bool enabled) override { get()->set_enabled(enabled); }
  void set_recording(bool recording) override { get()->set_recording(recording); }
  bool ready() const override { return get()->ready(); }
  std::string_view unavailable_error() const override { return get()->unavailable_error(); }

 private:
  // Copies the pointer under the lock and lets the forwarded call run outside it, so a slow hotkey
  // call does not block use().
  std::shared_ptr<platform::ScreenshotHotkey> get() const {
    std::lock_guard lock(mutex_);
    return inner_;
  }
  mutable std::mutex mutex_;
  // Starts as a real object, not null, so the forwarding methods have a target before set-up puts
  // the X11 hotkey in.
  std::shared_ptr<platform::ScreenshotHotkey> inner_ = std::make_shared<platform::NoScreenshotHotkey>();
};

namespace {
// Borderless and above everything: the page draws the whole screen.
shell::WindowConfig overlay_config() {
  shell::WindowConfig c;
  c.label = "screenshot";
  c.title = "截图";
  c.visible = false;
  c.decorated = false;
  c.resizable = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.fullscreen = true;
  return c;
}
}  // namespace

std::expected<void, std::string> ShellDesktop::make_screenshot_overlay() {
  shell::Shell* shell = nullptr;
  {
    std::lock_guard lock(mutex_);
    shell = shell_;
  }
  if (!shell) return std::unexpected("the shell is not running");
  // A repeated call finds the window by its label and succeeds without creating another, so this
  // label must equal the one in overlay_config.
  if (shell->window("screenshot")) return {};
  auto made = shell->create_window(overlay_config());
  if (!made) return std::unexpected(made.error());
  return {};
}

void ShellDesktop::create_screenshot_overlay_later(AppHandle& app) {
  // Posted: the main window comes up first.
  app.post_to_main([this] { (void)make_screenshot_overlay(); });
}

void ShellDesktop::on_screenshot_hotkey(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_hotkey_ = std::move(fn);
}

std::shared_ptr<platform::ScreenshotHotkey> ShellDesktop::screenshot_hotkey() {
  std::lock_guard lock(mutex_);
  if (!hotkey_) hotkey_ = std::make_shared<HotkeySlot>();
  return hotkey_;
}

void ShellDesktop::start_screenshot_hotkey(AppHandle&, const std::filesystem::path&, std::string hotkey, bool enabled) {
  // The cast holds because screenshot_hotkey() stores nothing but a HotkeySlot. That method locks
  // mutex_ itself, so it must not be called with the lock held.
  auto slot = std::static_pointer_cast<HotkeySlot>(screenshot_hotkey());
  slot->use(platform::start_x11_hotkey(std::move(hotkey), enabled, [this] {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      fn = on_hotkey_;
    }
    if (fn) fn();
  }));
}

void ClipboardSlot::use(std::shared_ptr<platform::Clipboard> clipboard) {
  std::lock_guard lock(mutex_);
  inner_ = std::move(clipboard);
}

std::vector<std::string> ClipboardSlot::file_paths() {
  std::shared_ptr<platform::Clipboard> inner;
  {
    std::lock_guard lock(mutex_);
    inner = inner_;
  }
  // Runs outside the lock, on a copy that stays valid even if use() swaps the clipboard meanwhile.
  return inner->file_paths();
}

}  // namespace corvane
