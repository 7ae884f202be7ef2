#pragma once

// Files dragged in from other programs onto a window's view, told to the
// front end as "external-drag", "external-drag-over" and "external-drop".
// On the main thread.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace corvane::shell::gtk {

class DropTarget {
 public:
  using Emit = std::function<void(const std::string& event, const std::string& payload_json)>;
  explicit DropTarget(Emit emit) : emit_(std::move(emit)) {}

  // The view takes file drags here instead of its own drag and drop.
  void install(GtkWidget* view);
  // Before the view goes: no handler or timer of this runs after.
  void remove(GtkWidget* view);

 private:
  void emit(const std::string& event, const std::string& payload);
  void drag_motion(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time);
  void drag_left();
  void end_drag(bool tell);
  void drag_dropped(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time);
  void drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time);

  const Emit emit_;
  bool dragging_ = false;
  bool leave_pending_ = false;
  guint leave_timer_ = 0;
  std::chrono::steady_clock::time_point last_over_{};
  std::pair<int, int> drop_point_{0, 0};
};

}  // namespace corvane::shell::gtk
