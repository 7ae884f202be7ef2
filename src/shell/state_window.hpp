#pragma once

// Browser mode's window: no native window exists, so every operation is kept
// as state that the shell commands (and tests) read back.

#include <mutex>

#include "shell/shell_window.hpp"

namespace corvane::shell {

// The one screen a browser-mode window pretends to sit on.
inline constexpr PhysicalSize kVirtualScreen{1920, 1080};

class StateWindow final : public ShellWindow {
 public:
  StateWindow(const WindowConfig& config, WindowHooks hooks);

  std::string label() const override;
  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void set_focus() override;
  void set_title(std::string title) override;
  void request_user_attention(std::optional<Attention> kind) override;

  WindowState state() const override;
  void set_size(PhysicalSize inner) override;
  void set_position(PhysicalPosition outer) override;
  void set_always_on_top(bool on) override;
  void toggle_maximize() override;
  void start_dragging() override {}
  void request_close() override;
  void connection_changed(bool open) override;

  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override { return PhysicalPosition{0, 0}; }
  Theme theme() const override { return Theme::unknown; }

  // A user moved the focus elsewhere (tests only: browser mode cannot see it).
  void blur();

 private:
  mutable std::mutex mutex_;
  WindowState state_;
  WindowHooks hooks_;
};

}  // namespace corvane::shell
