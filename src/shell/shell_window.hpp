#pragma once

// A window as the shell commands see it: the core's `Window` plus size,
// position, always-on-top, maximising, dragging and the close request.
// Sizes and positions are physical pixels, as the front end uses them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_handle.hpp"
#include "platform/desktop.hpp"
#include "shell/app_context.hpp"

namespace corvane::shell {

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class Theme { unknown, light, dark };

// Everything a window reports about itself. Read from any thread.
struct WindowState {
  std::string label;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool decorated = true;
  bool resizable = true;
  std::optional<Attention> attention;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  std::optional<PhysicalSize> min_inner_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  // Open bridge connections of pages of this window.
  int connections = 0;
};

// What a window asks of the shell when the user (or a page) asks it to close,
// or when its size changes. Runs on the main thread.
struct WindowHooks {
  std::function<void(const std::string& label)> close_requested;
  std::function<void(const std::string& label, PhysicalSize inner)> resized;
  // An event of the application (for files dragged in from other programs);
  // any thread.
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
};

// How a drag-out of files ended; `detail` says why it failed.
enum class DragEnd { dropped, cancelled, failed };
using DragEnded = std::function<void(DragEnd end, const std::string& detail)>;

// What a window without a desktop answers to a drag-out.
using platform::kDragOutNeedsWindow;

class ShellWindow : public Window {
 public:
  virtual WindowState state() const = 0;
  virtual void set_size(PhysicalSize inner) = 0;
  virtual void set_position(PhysicalPosition outer) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void toggle_maximize() = 0;
  // Lets the user move the window with the pointer, as from a title bar.
  virtual void start_dragging() = 0;
  // Drags local files out of the window under the held pointer button;
  // `ended` runs once, on the main thread.
  virtual void start_drag_out(std::vector<std::string> /*paths*/, DragEnded ended) {
    ended(DragEnd::failed, std::string(kDragOutNeedsWindow));
  }
  // The close button: the shell decides what follows (it hides the window).
  virtual void request_close() = 0;
  // A page of this window connected to the bridge, or went away.
  virtual void connection_changed(bool open) = 0;

  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  virtual Theme theme() const = 0;

  // Window
  bool is_focused() const override { return state().focused; }
  bool is_visible() const override { return state().visible; }
  bool is_minimized() const override { return state().minimized; }
  std::string title() const override { return state().title; }
};

// The first monitor that contains the point, if any.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, PhysicalPosition point);

// The size a window of `config` takes, clamped to its minimum.
PhysicalSize clamp_to_min(PhysicalSize size, const std::optional<PhysicalSize>& min);

}  // namespace corvane::shell
