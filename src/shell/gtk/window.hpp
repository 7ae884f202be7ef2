#pragma once

// A window of the application: a GTK window holding a WebKitGTK view of the
// page, its state kept for the commands that read it. Closing only hides.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/gtk/drag_source.hpp"
#include "shell/gtk/drop_target.hpp"
#include "shell/shell_window.hpp"

namespace corvane::shell::gtk {

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // `origin` is the page's origin with the final slash: the view navigates
  // only below it.
  GtkShellWindow(MainLoop& loop, WindowHooks hooks, std::string label, std::string origin)
      : loop_(loop), hooks_(std::move(hooks)), origin_(std::move(origin)), drop_(hooks_.emit), drag_(hooks_.emit) {
    state_.label = std::move(label);
  }

  // On the main thread.
  void build(const WindowConfig& config, WebKitWebContext* context, GdkPixbuf* icon, const std::string& url);
  // On the main thread, at the end.
  void destroy();

  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  std::string label() const override { return state().label; }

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
  void start_dragging() override;
  void start_drag_out(std::vector<std::string> paths, DragEnded ended) override;
  void request_close() override;
  void connection_changed(bool open) override;

  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  Theme theme() const override;

 private:
  template <typename F>
  void update(F f) {
    std::lock_guard lock(mutex_);
    f(state_);
  }

  // GTK is touched on the main thread only; calls from elsewhere are posted.
  template <typename F>
  void on_main(F f) {
    if (loop_.on_main_thread()) {
      if (window_) f(*this);
      return;
    }
    loop_.post([weak = weak_from_this(), f] {
      if (auto me = weak.lock(); me && me->window_) f(*me);
    });
  }

  void geometry_changed();
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  MainLoop& loop_;
  WindowHooks hooks_;
  const std::string origin_;
  DropTarget drop_;
  DragSource drag_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex mutex_;
  WindowState state_;
};

}  // namespace corvane::shell::gtk
