/*
 * Keeps a window as plain data: operations change the fields of one WindowState under a mutex, and
 * state() hands out a copy. Two hooks tell the owner about a new size and a close request. The
 * monitor getters all answer with the same made-up screen, which also sets the size of a
 * full-screen window and the centre for a centred one.
 */
#include "shell/state_window.hpp"

#include <algorithm>

namespace corvane::shell {

namespace {

MonitorInfo virtual_monitor() { return MonitorInfo{"virtual", {0, 0}, kVirtualScreen, 1.0}; }

}  // namespace

// The right and bottom edges lie outside: on a 1920-wide monitor at x 0, 1919 is inside and 1920
// belongs to a neighbour. Where monitors overlap, the first in the list wins.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, PhysicalPosition p) {
  for (const auto& m : monitors) {
    if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + m.size.width &&
        p.y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

// Each side is raised on its own: 300x900 with a minimum of 400x300 becomes 400x900.
PhysicalSize clamp_to_min(PhysicalSize size, const std::optional<PhysicalSize>& min) {
  if (!min) return size;
  return {std::max(size.width, min->width), std::max(size.height, min->height)};
}

StateWindow::StateWindow(const WindowConfig& config, WindowHooks hooks) : hooks_(std::move(hooks)) {
  state_.label = config.label;
  state_.title = config.title;
  state_.visible = config.visible;
  state_.focused = config.visible;
  state_.decorated = config.decorated;
  state_.resizable = config.resizable;
  state_.always_on_top = config.always_on_top;
  state_.fullscreen = config.fullscreen;
  if (config.min_size) state_.min_inner_size = PhysicalSize{config.min_size->width, config.min_size->height};
  // The minimum has to be stored before this, since it is applied here; full screen then replaces
  // the result.
  state_.inner_size = clamp_to_min({config.size.width, config.size.height}, state_.min_inner_size);
  if (config.fullscreen) state_.inner_size = kVirtualScreen;
  state_.outer_size = state_.inner_size;
  if (config.centered && !config.fullscreen) {
    // An 800x600 window lands at (560, 240).
    state_.outer_position = {(kVirtualScreen.width - state_.outer_size.width) / 2,
                             (kVirtualScreen.height - state_.outer_size.height) / 2};
  }
  state_.inner_position = state_.outer_position;
}

std::string StateWindow::label() const {
  std::lock_guard lock(mutex_);
  return state_.label;
}

void StateWindow::show() {
  std::lock_guard lock(mutex_);
  state_.visible = true;
}

// Hiding takes the focus away; show() does not give it back, set_focus() does.
void StateWindow::hide() {
  std::lock_guard lock(mutex_);
  state_.visible = false;
  state_.focused = false;
}

void StateWindow::minimize() {
  std::lock_guard lock(mutex_);
  state_.minimized = true;
  state_.focused = false;
}

void StateWindow::unminimize() {
  std::lock_guard lock(mutex_);
  state_.minimized = false;
}

// Like presenting a native window: it comes up, un-minimised, with the focus;
// a desktop drops the attention request of a window that gets the focus.
void StateWindow::set_focus() {
  std::lock_guard lock(mutex_);
  state_.visible = true;
  state_.minimized = false;
  state_.focused = true;
  state_.attention.reset();
}

void StateWindow::blur() {
  std::lock_guard lock(mutex_);
  state_.focused = false;
}

void StateWindow::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  state_.title = std::move(title);
}

void StateWindow::request_user_attention(std::optional<Attention> kind) {
  std::lock_guard lock(mutex_);
  state_.attention = kind;
}

WindowState StateWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StateWindow::set_size(PhysicalSize inner) {
  PhysicalSize now;
  {
    std::lock_guard lock(mutex_);
    inner = clamp_to_min(inner, state_.min_inner_size);
    // Setting the current size again stays silent, so a resized hook that sets the same size does
    // not loop.
    if (inner == state_.inner_size) return;
    state_.inner_size = state_.outer_size = now = inner;
  }
  // Outside the lock, because label() takes the same non-recursive mutex and the hook may call
  // back into this window.
  if (hooks_.resized) hooks_.resized(label(), now);
}

void StateWindow::set_position(PhysicalPosition outer) {
  std::lock_guard lock(mutex_);
  state_.outer_position = state_.inner_position = outer;
}

void StateWindow::set_always_on_top(bool on) {
  std::lock_guard lock(mutex_);
  state_.always_on_top = on;
}

void StateWindow::toggle_maximize() {
  std::lock_guard lock(mutex_);
  // Flips the flag alone; the stored sizes stay as they are.
  if (state_.resizable) state_.maximized = !state_.maximized;
}

void StateWindow::request_close() {
  if (hooks_.close_requested) hooks_.close_requested(label());
}

void StateWindow::connection_changed(bool open) {
  std::lock_guard lock(mutex_);
  // Held at zero, so a close without a matching open cannot swallow the next open.
  state_.connections = std::max(0, state_.connections + (open ? 1 : -1));
}

std::vector<MonitorInfo> StateWindow::monitors() const { return {virtual_monitor()}; }
std::optional<MonitorInfo> StateWindow::current_monitor() const { return virtual_monitor(); }
std::optional<MonitorInfo> StateWindow::primary_monitor() const { return virtual_monitor(); }

}  // namespace corvane::shell
