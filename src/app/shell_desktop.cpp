#include "app/shell_desktop.hpp"

#include <iostream>

#include "common/i18n/translations.hpp"
#include "platform/attention.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "platform/linux/desktop_entries/share_entries.hpp"
#include "shell/autostart.hpp"
#include "shell/shell.hpp"

namespace corvane {

namespace {
shell::TrayTexts tray_texts() {
  return {i18n::translate("tray.show"), i18n::translate("tray.quit"), i18n::translate("app.name")};
}
void report_entries(const std::expected<void, std::string>& done) {
  if (!done) std::cerr << "[corvane] file manager entries: " << done.error() << '\n';
}
}  // namespace

void ShellDesktop::refresh_share_context_menu(const std::vector<PeerInfo>& peers) {
  namespace entries = platform::desktop_entries;
  auto roots = entries::roots_from_environment();
  auto program = shell::current_executable();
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

void ShellDesktop::create_tray_icon(AppHandle&) {
  std::lock_guard lock(mutex_);
  if (shell_) shell_->create_tray(tray_texts());
}

void ShellDesktop::request_attention() {
  std::shared_ptr<platform::WindowShell> window;
  {
    std::lock_guard lock(mutex_);
    if (shell_) window = shell_->window_shell();
  }
  if (window) platform::request_main_window_attention(window);
}

void ShellDesktop::refresh_tray_texts() {
  std::lock_guard lock(mutex_);
  if (shell_) shell_->set_tray_texts(tray_texts());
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
  return inner->file_paths();
}

}  // namespace corvane
