/*
 * Follows a file drag from another program over the view and reports its enter, moves, leave and
 * drop. GTK's signals arrive through the handlers of install(): motion opens the drag state, a
 * leave closes it after a short delay, and a drop asks for the data, which arrives in a later
 * signal. The handlers and the timer share dragging_ and leave_pending_ on the main thread.
 * Listing the dropped files happens on a separate thread, which uses copies instead of this
 * object.
 */
#include "shell/gtk/drop_target.hpp"

#include <thread>
#include <vector>

#include "shell/external_drop.hpp"
#include "shell/gtk/callback.hpp"

namespace corvane::shell::gtk {

namespace {

// The point in physical screen pixels, as the front end takes it.
std::pair<int, int> screen_point(GtkWidget* w, int x, int y) {
  // GTK counts in logical pixels, so the sum is scaled: origin (100, 50), point (10, 20) and scale
  // 2 give (220, 140). Without a GdkWindow the origin stays 0.
  int ox = 0;
  int oy = 0;
  if (GdkWindow* gw = gtk_widget_get_window(w)) gdk_window_get_origin(gw, &ox, &oy);
  const int scale = gtk_widget_get_scale_factor(w);
  return {(ox + x) * scale, (oy + y) * scale};
}

}  // namespace

void DropTarget::install(GtkWidget* v) {
  // No default behaviour is asked of GTK, so the handlers must themselves answer each motion,
  // fetch the data and finish the drag.
  gtk_drag_dest_set(v, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(v);
  // Each handler ends the signal, so the view's own drag and drop never
  // sees these drags.
  g_signal_connect(
      v, "drag-motion",
      callback([](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
        static_cast<DropTarget*>(self)->drag_motion(w, ctx, x, y, time);
        return TRUE;
      }),
      this);
  g_signal_connect(v, "drag-leave", callback([](GtkWidget* w, GdkDragContext*, guint, gpointer self) {
                     // This signal has no return value to end it with, unlike "drag-motion", so
                     // the emission is stopped by name.
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     static_cast<DropTarget*>(self)->drag_left();
                   }),
                   this);
  g_signal_connect(
      v, "drag-drop",
      callback([](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
        static_cast<DropTarget*>(self)->drag_dropped(w, ctx, x, y, time);
        return TRUE;
      }),
      this);
  g_signal_connect(v, "drag-data-received",
                   callback([](GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                               gpointer self) {
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     static_cast<DropTarget*>(self)->drag_data(ctx, data, time);
                   }),
                   this);
}

void DropTarget::remove(GtkWidget* view) {
  // The timer holds a bare pointer to this object, so it must not outlive the view's removal.
  if (leave_timer_) {
    g_source_remove(leave_timer_);
    leave_timer_ = 0;
  }
  if (view) g_signal_handlers_disconnect_by_data(view, this);
}

void DropTarget::emit(const std::string& event, const std::string& payload) {
  if (emit_) emit_(event, payload);
}

void DropTarget::drag_motion(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time) {
  if (gtk_drag_dest_find_target(w, ctx, nullptr) == GDK_NONE) {
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return;
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  // Motion after a leave means the drag came back: the timer still fires, but finds nothing
  // pending.
  leave_pending_ = false;
  if (!dragging_) {
    dragging_ = true;
    emit("external-drag", "\"enter\"");
  }
  const auto now = std::chrono::steady_clock::now();
  // Moves are told at most every 50 ms: of motions at 0, 20 and 60 ms, those at 0 and 60 go out.
  // The status above is still given for each motion, because the drag source waits for it.
  if (now - last_over_ < std::chrono::milliseconds(50)) return;
  last_over_ = now;
  const auto [sx, sy] = screen_point(w, x, y);
  emit("external-drag-over", external_drag_over_payload(sx, sy));
}

// GTK also leaves right before a drop: the leave is told only when no
// drop follows at once.
void DropTarget::drag_left() {
  if (!dragging_) return;
  leave_pending_ = true;
  // A new leave restarts the wait, so at most one timer is pending.
  if (leave_timer_) g_source_remove(leave_timer_);
  leave_timer_ = g_timeout_add(
      100,
      [](gpointer self) -> gboolean {
        auto* me = static_cast<DropTarget*>(self);
        // The source goes away when this returns, so its id is cleared before anything could try
        // to remove it again.
        me->leave_timer_ = 0;
        if (me->leave_pending_) me->end_drag(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

// tell is false after a drop whose data has arrived; otherwise a "leave" closes an "enter" that
// was told.
void DropTarget::end_drag(bool tell) {
  leave_pending_ = false;
  if (dragging_ && tell) emit("external-drag", "\"leave\"");
  dragging_ = false;
}

void DropTarget::drag_dropped(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time) {
  leave_pending_ = false;
  // Kept for drag_data(), which runs later and is not given the point.
  drop_point_ = screen_point(w, x, y);
  const GdkAtom target = gtk_drag_dest_find_target(w, ctx, nullptr);
  if (target == GDK_NONE) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    end_drag(true);
    return;
  }
  // Only a request: the result comes back through "drag-data-received", and gtk_drag_finish is
  // called there.
  gtk_drag_get_data(w, ctx, target, time);
}

void DropTarget::drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      GError* error = nullptr;
      // URIs that name no local file fail to convert and are skipped; the rest of the drop goes
      // on.
      if (gchar* file = g_filename_from_uri(*u, nullptr, &error)) {
        paths.emplace_back(file);
        g_free(file);
      } else if (error) {
        g_error_free(error);
      }
    }
    g_strfreev(uris);
  }
  // The drop counts as a success if at least one path was found. The second flag is FALSE because
  // the files are copied, so the source must not delete them.
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
  // The front end ends its drag state with the drop itself.
  end_drag(false);
  // A dropped folder may hold many files: they are listed off the main
  // thread. A drop that leaves no file only ends the drag.
  const auto [x, y] = drop_point_;
  // The thread captures no this and may outlive the DropTarget. The emit function is therefore
  // called off the main thread here and has to allow that.
  std::thread([paths = std::move(paths), x, y, emit = emit_] {
    if (!emit) return;
    const auto files = dropped_files(paths);
    if (files.empty())
      emit("external-drag", "\"leave\"");
    else
      emit("external-drop", external_drop_payload(files, x, y));
  }).detach();
}

}  // namespace corvane::shell::gtk
