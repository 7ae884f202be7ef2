/*
 * Puts a WebKit view inside a GTK window and mirrors what happens to it into a mutex-guarded state
 * that can be read from other threads. build() makes the widgets and connects the signals; from
 * then on GTK's events write visibility, focus, geometry and the minimized, maximized and
 * fullscreen flags. Setters reach GTK through on_main, which runs at once on the main thread and
 * otherwise posts a job with a weak reference. Queries that need GTK's answer give an empty or
 * unknown result on other threads instead of waiting. After destroy() the setters find no window
 * and leave GTK alone.
 */
#include "shell/gtk/window.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "shell/gtk/callback.hpp"

namespace corvane::shell::gtk {

namespace {

// A monitor that is not in the list also gives 0, so the number is fit for a fallback name but
// proves no match.
int index_of(GdkDisplay* display, GdkMonitor* m) {
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) == m) return i;
  }
  return 0;
}

// GDK reports application pixels; times the scale they become physical ones: 1280x720 at (1280, 0)
// with scale 2 gives 2560x1440 at (2560, 0). A null or empty model is replaced by a name such as
// monitor-1.
MonitorInfo monitor_info(GdkMonitor* m, int index) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return MonitorInfo{model && *model ? model : "monitor-" + std::to_string(index),
                     {g.x * scale, g.y * scale},
                     {g.width * scale, g.height * scale},
                     static_cast<double>(scale)};
}

}  // namespace

void GtkShellWindow::build(const WindowConfig& config, WebKitWebContext* context, GdkPixbuf* icon,
                           const std::string& url) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_decorated(w, config.decorated);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_default_size(w, config.size.width, config.size.height);
  if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_size->width;
    geometry.min_height = config.min_size->height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  if (icon) gtk_window_set_icon(w, icon);
  {
    std::lock_guard lock(mutex_);
    state_.title = config.title;
    state_.decorated = config.decorated;
    state_.resizable = config.resizable;
    state_.always_on_top = config.always_on_top;
    const int scale = gtk_widget_get_scale_factor(window_);
    state_.scale_factor = scale;
    // The configured size is in application pixels, the state in physical ones: 900x600 at scale 2
    // is stored as 1800x1200. The outer size equals the inner one until a configure event brings
    // the real frame.
    state_.inner_size = state_.outer_size = {config.size.width * scale, config.size.height * scale};
    if (config.min_size)
      state_.min_inner_size = PhysicalSize{config.min_size->width * scale, config.min_size->height * scale};
  }

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Files dropped on the window must not make the view open them; the
  // program's own drop target on the main window reports them instead.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  // state() locks mutex_, which is not recursive, so this call has to stay outside the locked
  // block above.
  if (state().label == "main") drop_.install(GTK_WIDGET(view_));
  g_signal_connect(
      view_, "decide-policy",
      callback([](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                  gpointer self) -> gboolean { return static_cast<GtkShellWindow*>(self)->decide(decision, type); }),
      this);
  g_signal_connect(view_, "permission-request",
                   callback([](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  drag_.install(window_);

  // TRUE stops GTK's default, which would destroy the widget while window_ still points to it.
  // What happens to the window is left to the hook.
  g_signal_connect(window_, "delete-event", callback([](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<GtkShellWindow*>(self);
                     if (me->hooks_.close_requested) me->hooks_.close_requested(me->state().label);
                     return TRUE;  // closing only ever hides
                   }),
                   this);
  g_signal_connect(window_, "show", callback([](GtkWidget*, gpointer self) {
                     static_cast<GtkShellWindow*>(self)->update([](WindowState& s) { s.visible = true; });
                   }),
                   this);
  // Focus is cleared along with visibility, so a hidden window is not reported as focused even
  // when no focus event follows.
  g_signal_connect(window_, "hide", callback([](GtkWidget*, gpointer self) {
                     static_cast<GtkShellWindow*>(self)->update([](WindowState& s) {
                       s.visible = false;
                       s.focused = false;
                     });
                   }),
                   this);
  g_signal_connect(window_, "notify::is-active", callback([](GObject* object, GParamSpec*, gpointer self) {
                     const bool active = gtk_window_is_active(GTK_WINDOW(object));
                     static_cast<GtkShellWindow*>(self)->update([active](WindowState& s) { s.focused = active; });
                   }),
                   this);
  // These three flags are written here alone, so minimize() or toggle_maximize() shows in the
  // state only once this event arrives.
  g_signal_connect(window_, "window-state-event",
                   callback([](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     const auto st = event->new_window_state;
                     static_cast<GtkShellWindow*>(self)->update([st](WindowState& s) {
                       s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
                       s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
                       s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
                     });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event", callback([](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<GtkShellWindow*>(self)->geometry_changed();
                     return FALSE;
                   }),
                   this);

  // The window is not shown yet; GTK keeps the request and applies it when the window is mapped.
  if (config.fullscreen) gtk_window_fullscreen(w);
  webkit_web_view_load_uri(view_, url.c_str());
  if (config.visible) gtk_widget_show(window_);
}

// The drag helpers are removed first, while the widgets exist. The signal handlers hold a raw
// pointer to this object, so they are disconnected before the widget's own teardown emits signals.
// With the pointers cleared, jobs still queued do nothing.
void GtkShellWindow::destroy() {
  drop_.remove(view_ ? GTK_WIDGET(view_) : nullptr);
  drag_.remove(window_);
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

void GtkShellWindow::show() {
  on_main([](GtkShellWindow& me) { gtk_widget_show(me.window_); });
}

void GtkShellWindow::hide() {
  on_main([](GtkShellWindow& me) { gtk_widget_hide(me.window_); });
}

void GtkShellWindow::minimize() {
  on_main([](GtkShellWindow& me) { gtk_window_iconify(GTK_WINDOW(me.window_)); });
}

void GtkShellWindow::unminimize() {
  on_main([](GtkShellWindow& me) { gtk_window_deiconify(GTK_WINDOW(me.window_)); });
}

void GtkShellWindow::set_focus() {
  on_main([](GtkShellWindow& me) { gtk_window_present(GTK_WINDOW(me.window_)); });
}

// The state takes the title at once on the calling thread, so a read right after sees it even
// while the GTK call is queued.
void GtkShellWindow::set_title(std::string title) {
  update([&](WindowState& s) { s.title = title; });
  on_main([title](GtkShellWindow& me) { gtk_window_set_title(GTK_WINDOW(me.window_), title.c_str()); });
}

// GTK's urgency hint is just on or off, so the kind itself is kept only in the state. An empty
// kind turns the hint off.
void GtkShellWindow::request_user_attention(std::optional<Attention> kind) {
  update([kind](WindowState& s) { s.attention = kind; });
  on_main([on = kind.has_value()](GtkShellWindow& me) { gtk_window_set_urgency_hint(GTK_WINDOW(me.window_), on); });
}

WindowState GtkShellWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Integer division leads from physical to application pixels, with a minimum of 1 because
// gtk_window_resize needs positive sizes: 1001x1 at scale 2 becomes 500x1.
void GtkShellWindow::set_size(PhysicalSize inner) {
  on_main([inner](GtkShellWindow& me) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(me.window_));
    gtk_window_resize(GTK_WINDOW(me.window_), std::max(1, inner.width / scale), std::max(1, inner.height / scale));
  });
}

// The remainder is dropped toward zero: at scale 2, 101 becomes 50 and -3 becomes -1.
void GtkShellWindow::set_position(PhysicalPosition outer) {
  on_main([outer](GtkShellWindow& me) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(me.window_));
    gtk_window_move(GTK_WINDOW(me.window_), outer.x / scale, outer.y / scale);
  });
}

void GtkShellWindow::set_always_on_top(bool on) {
  // Without a window manager no state event confirms it: keep what was asked.
  update([on](WindowState& s) { s.always_on_top = on; });
  on_main([on](GtkShellWindow& me) { gtk_window_set_keep_above(GTK_WINDOW(me.window_), on); });
}

void GtkShellWindow::toggle_maximize() {
  on_main([](GtkShellWindow& me) {
    if (!gtk_window_get_resizable(GTK_WINDOW(me.window_))) return;
    if (me.state().maximized) {
      gtk_window_unmaximize(GTK_WINDOW(me.window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(me.window_));
    }
  });
}

// Does not use on_main, which silently skips a missing window: here the caller has to hear of it
// through `ended`. A refused post and a window that is gone both report DragEnd::failed; otherwise
// the callback is handed to drag_.
void GtkShellWindow::start_drag_out(std::vector<std::string> paths, DragEnded ended) {
  if (!loop_.on_main_thread()) {
    // `ended` is copied into the job rather than moved, because it is needed again below when the
    // post is refused.
    const bool posted = loop_.post([weak = weak_from_this(), paths = std::move(paths), ended]() mutable {
      auto me = weak.lock();
      if (!me || !me->window_) return ended(DragEnd::failed, "the window went away");
      me->drag_.start(me->window_, paths, std::move(ended));
    });
    if (!posted) ended(DragEnd::failed, "the window went away");
    return;
  }
  if (!window_) return ended(DragEnd::failed, "the window went away");
  drag_.start(window_, paths, std::move(ended));
}

void GtkShellWindow::start_dragging() {
  on_main([](GtkShellWindow& me) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(me.window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    // No button event is at hand here, so the pointer's present root position starts the move,
    // with 1 as the primary button.
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(me.window_), 1, x, y, GDK_CURRENT_TIME);
  });
}

void GtkShellWindow::request_close() {
  on_main([](GtkShellWindow& me) { gtk_window_close(GTK_WINDOW(me.window_)); });
}

// The count never falls below 0: a close with none counted gives max(0, -1) = 0.
void GtkShellWindow::connection_changed(bool open) {
  update([open](WindowState& s) { s.connections = std::max(0, s.connections + (open ? 1 : -1)); });
}

std::vector<MonitorInfo> GtkShellWindow::monitors() const {
  std::vector<MonitorInfo> out;
  if (!loop_.on_main_thread()) return out;
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) out.push_back(monitor_info(gdk_display_get_monitor(display, i), i));
  return out;
}

// A window not yet realized has no GdkWindow, so the primary monitor stands in, and after that the
// first one in the list.
std::optional<MonitorInfo> GtkShellWindow::current_monitor() const {
  if (!loop_.on_main_thread() || !window_) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  return m ? std::optional(monitor_info(m, index_of(display, m))) : std::nullopt;
}

std::optional<MonitorInfo> GtkShellWindow::primary_monitor() const {
  if (!loop_.on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!m && display) m = gdk_display_get_monitor(display, 0);
  return m ? std::optional(monitor_info(m, index_of(display, m))) : std::nullopt;
}

std::optional<PhysicalPosition> GtkShellWindow::cursor_position() const {
  if (!loop_.on_main_thread() || !window_) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{x * scale, y * scale};
}

// Dark when the preference is set or the theme's name contains "dark" in any case, as in
// Adwaita-dark. g_object_get gives a copy of the name, which is freed here.
Theme GtkShellWindow::theme() const {
  if (!loop_.on_main_thread()) return Theme::unknown;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::unknown;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.find("dark") != std::string::npos ? Theme::dark : Theme::light;
}

// Configure events come for moves too, so the inner size is compared with the stored one and the
// hook runs only on a difference. It is called after update() has released mutex_, because state()
// locks it again.
void GtkShellWindow::geometry_changed() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  const int scale = gtk_widget_get_scale_factor(window_);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gdk_window_get_origin(gdk, &x, &y);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const PhysicalSize inner{w * scale, h * scale};
  bool resized = false;
  update([&](WindowState& s) {
    resized = s.inner_size != inner;
    s.scale_factor = scale;
    s.inner_size = inner;
    s.inner_position = {x * scale, y * scale};
    s.outer_position = {frame.x * scale, frame.y * scale};
    s.outer_size = {frame.width * scale, frame.height * scale};
  });
  if (resized && hooks_.resized) hooks_.resized(state().label, inner);
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to the default. New windows
// are refused outright and navigation has to start with origin_. The origin's final slash matters:
// without it, port 80 would also match 8080.
gboolean GtkShellWindow::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The window shows the application's own pages and nothing else.
  if (!uri || !std::string_view(uri).starts_with(origin_)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace corvane::shell::gtk
