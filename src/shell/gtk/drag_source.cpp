/*
 * Runs one outgoing file drag at a time, from the held mouse button to the final report. start()
 * checks the paths and the pointer, stores the URIs and hands over to GTK; the signal handlers set
 * by install() then supply the data and notice the end. Once a drag is accepted as active, its
 * endings go through finish(), which reports to the front end and calls the waiting callback.
 * install() must come before start(), and remove() before the object goes, as the handlers hold a
 * bare pointer to it.
 */
#include "shell/gtk/drag_source.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/gtk/callback.hpp"

namespace corvane::shell::gtk {

namespace {

constexpr guint kUriListInfo = 1;
constexpr GdkModifierType kAnyButton =
    static_cast<GdkModifierType>(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);

// Event payloads are JSON, so even a single word is sent quoted and escaped.
std::string json_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string_view end_name(DragEnd end) {
  switch (end) {
    case DragEnd::dropped:
      return "dropped";
    case DragEnd::cancelled:
      return "cancelled";
    case DragEnd::failed:
      return "failed";
  }
  return "failed";
}

}  // namespace

void DragSource::install(GtkWidget* window) {
  window_ = window;
  g_signal_connect(window, "drag-data-get",
                   callback([](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                     auto* me = static_cast<DragSource*>(self);
                     // GTK wants a null-terminated array of pointers. They point into uris_, which
                     // stays unchanged until finish().
                     std::vector<gchar*> uris;
                     for (auto& u : me->uris_) uris.push_back(u.data());
                     uris.push_back(nullptr);
                     if (!gtk_selection_data_set_uris(data, uris.data()))
                       me->log("the drop target refused the URI list");
                   }),
                   this);
  g_signal_connect(window, "drag-failed",
                   callback([](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self) -> gboolean {
                     auto* me = static_cast<DragSource*>(self);
                     // GTK sends "drag-failed" before "drag-end", so the flag tells the end
                     // handler which result to report. start() resets it for the next drag.
                     me->failed_ = true;
                     if (result == GTK_DRAG_RESULT_ERROR) me->log("the drag failed");
                     return TRUE;  // no slide-back animation
                   }),
                   this);
  g_signal_connect(window, "drag-end", callback([](GtkWidget*, GdkDragContext*, gpointer self) {
                     auto* me = static_cast<DragSource*>(self);
                     me->finish(me->failed_ ? DragEnd::cancelled : DragEnd::dropped, "");
                   }),
                   this);
}

// The handlers go first, so a late "drag-end" cannot reach this object; a drag still running is
// then ended here, and its callback does not wait forever.
void DragSource::remove(GtkWidget* window) {
  if (window) g_signal_handlers_disconnect_by_data(window, this);
  finish(DragEnd::failed, "the window went away");
  window_ = nullptr;
}

void DragSource::log(const std::string& line) {
  if (emit_) emit_("native-drag-log", json_text(line));
}

// The active_ test makes a second ending harmless, as when remove() follows "drag-end". State is
// cleared and ended_ emptied before the callback runs, so that callback may call start() again
// without its new drag being overwritten.
void DragSource::finish(DragEnd end, const std::string& detail) {
  if (!active_) return;
  active_ = false;
  uris_.clear();
  if (!detail.empty()) log(detail);
  if (emit_) emit_("native-drag-end", json_text(end_name(end)));
  auto ended = std::exchange(ended_, nullptr);
  if (ended) ended(end, detail);
}

void DragSource::start(GtkWidget* window, const std::vector<std::string>& paths, DragEnded ended) {
  if (active_) {
    // The running drag keeps its end; this one never began.
    log("a drag is already running");
    if (emit_) emit_("native-drag-end", json_text("failed"));
    return ended(DragEnd::failed, "a drag is already running");
  }
  // Set before the checks, because finish() ignores an inactive drag and their failures would go
  // unreported.
  active_ = true;
  failed_ = false;
  ended_ = std::move(ended);
  uris_.clear();
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return finish(DragEnd::failed, "no such file: " + p);
    GError* error = nullptr;
    // Needs an absolute path and escapes what a URI cannot hold, such as a space as %20. One bad
    // path fails the whole drag.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &error);
    if (!uri) {
      std::string why = error ? error->message : "not an absolute path";
      if (error) g_error_free(error);
      return finish(DragEnd::failed, "cannot drag " + p + ": " + why);
    }
    uris_.emplace_back(uri);
    g_free(uri);
  }
  // The data and end handlers sit on the installed window, so a drag begun on another would not be
  // served.
  if (window != window_ || !gtk_widget_get_window(window)) return finish(DragEnd::failed, "the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask{};
  if (pointer) gdk_window_get_device_position(gtk_widget_get_window(window), pointer, nullptr, nullptr, &mask);
  // A drag follows a held button; without one it would wait for a press
  // that belongs to something else.
  if (!pointer || !(mask & kAnyButton)) return finish(DragEnd::failed, "no mouse button is held");
  // With several buttons down the lowest wins: 1 and 3 held gives 1.
  const int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : 3;

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriListInfo);
  // With no event and -1 for both coordinates, GTK takes the current pointer position as the
  // start.
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(window, targets, GDK_ACTION_COPY, button, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) return finish(DragEnd::failed, "the desktop did not start the drag");
  // Success is only logged here; the callback stays stored until "drag-end" or remove().
  log("drag of " + std::to_string(uris_.size()) + " item(s) started");
}

}  // namespace corvane::shell::gtk
