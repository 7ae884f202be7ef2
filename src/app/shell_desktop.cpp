#include "app/shell_desktop.hpp"

#include "common/i18n/translations.hpp"
#include "platform/attention.hpp"
#include "platform/linux/clipboard/gtk_clipboard.hpp"
#include "shell/shell.hpp"

namespace corvane {

namespace {
shell::TrayTexts tray_texts() {
  return {i18n::translate("tray.show"), i18n::translate("tray.quit"), i18n::translate("app.name")};
}
}  // namespace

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
