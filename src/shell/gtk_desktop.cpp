// Window mode: GTK 3 windows with a WebKitGTK view of the page, the GTK main
// loop, native dialogs and an Ayatana AppIndicator tray icon.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "shell/desktop.hpp"
#include "shell/external_drop.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

// Each name serves twice: as the icon name given to the indicator and, with .png added, as the
// file name in the icon folder. Both uses have to agree, or the tray host looks for an image that
// was not written.
constexpr std::string_view kTrayIcon = "corvane-tray";
constexpr std::string_view kTrayIconBlank = "corvane-tray-blank";
constexpr int kIconSize = 64;

// The unary plus turns a lambda into a plain function pointer, which works only for lambdas
// without captures; the object travels as user data instead. The cast drops the type check, so a
// lambda's parameters must match the signal's by hand.
template <typename F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(+f);
}

// ---- main loop -----------------------------------------------------------

class GtkLoop final : public MainLoop {
 public:
  // May be called from any thread. The check and the queueing share one lock, so no function can
  // slip in after done_ is set. False tells the caller that the function will not run.
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (done_) return false;
    // With the default priority the function does not wait behind redraws, as a usual idle source
    // would. The heap copy is owned by the source and deleted by its notifier.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run() override {
    gtk_main();
    // Set here as well, so that posts are refused even if the loop was left by another way than
    // quit().
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  void quit() override {
    // g_idle_add uses the low idle priority, 200 against the 0 of post(), so functions queued
    // before quit() run first. Going through the loop also lets other threads call this.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkLoop*>(data);
          {
            std::lock_guard lock(self->mutex_);
            self->done_ = true;
          }
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // The thread that constructs the loop counts as the main thread, so the same thread has to call
  // run().
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  bool done_ = false;
};

// ---- the application icon, drawn rather than shipped ----------------------

GdkPixbuf* draw_icon(bool blank) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  // This paint makes the whole square transparent and is the complete result for a blank icon,
  // which keeps its size in the tray. The fills below need OVER again, as CLEAR would erase.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (!blank) {
    const double s = kIconSize;
    cairo_new_sub_path(cr);
    // For s = 64 the margin is 2.56 and the radius 14.08, so the straight sides run from 16.64 to
    // 47.36.
    const double r = s * 0.22, m = s * 0.04;
    // The four arcs go clockwise from the top right corner. cairo joins each arc to the end of the
    // one before with a straight line, which gives the sides without drawing them separately.
    cairo_arc(cr, s - m - r, m + r, r, -M_PI / 2, 0);
    cairo_arc(cr, s - m - r, s - m - r, r, 0, M_PI / 2);
    cairo_arc(cr, m + r, s - m - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.09, 0.49, 0.47);
    cairo_fill(cr);
    // A hull on a line of water.
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The hull is 38.4 pixels wide at y = 33.28 and narrows to 20.48 at y = 44.8.
    cairo_move_to(cr, s * 0.2, s * 0.52);
    cairo_line_to(cr, s * 0.8, s * 0.52);
    cairo_line_to(cr, s * 0.66, s * 0.7);
    cairo_line_to(cr, s * 0.34, s * 0.7);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The sail's lower edge lies at y = 30.72, which leaves a gap of 2.56 pixels above the hull.
    cairo_move_to(cr, s * 0.5, s * 0.2);
    cairo_line_to(cr, s * 0.5, s * 0.48);
    cairo_line_to(cr, s * 0.28, s * 0.48);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // Copies the pixels and converts cairo's premultiplied colours to the plain ones a pixbuf holds.
  // The surface has to live until this copy is made.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
  cairo_surface_destroy(surface);
  return pixbuf;
}

// ---- windows -------------------------------------------------------------

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Makes no widget yet. Until build() has run, window_ is null and functions given to on_main are
  // skipped.
  GtkShellWindow(MainLoop& loop, WindowHooks hooks, std::string label, std::string origin)
      : loop_(loop), hooks_(std::move(hooks)), origin_(std::move(origin)) {
    state_.label = std::move(label);
  }

  // On the main thread.
  void build(const WindowConfig& config, WebKitWebContext* context, GdkPixbuf* icon, const std::string& url) {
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
      // The flag makes GTK read only the two minimum fields, so the zeros in the rest of the
      // structure set no limit.
      gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    if (icon) gtk_window_set_icon(w, icon);
    {
      // Other threads may read the state at any time, so the starting values are written together
      // under the lock.
      std::lock_guard lock(mutex_);
      state_.title = config.title;
      state_.decorated = config.decorated;
      state_.resizable = config.resizable;
      state_.always_on_top = config.always_on_top;
      const int scale = gtk_widget_get_scale_factor(window_);
      state_.scale_factor = scale;
      // From application to physical pixels: 800x600 at scale 1 stays as it is, at scale 2 it
      // becomes 1600x1200. The real frame size replaces the outer value with the first configure
      // event.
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
    // Has to follow the unset above, which would otherwise take the new drop target away again.
    // The label is read through state(), so the lock must be free here.
    if (state().label == "main") install_drop_target();
    // Connected before the load below, so that the first page goes through decide() as well.
    g_signal_connect(
        view_, "decide-policy",
        callback([](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                    gpointer self) -> gboolean { return static_cast<GtkShellWindow*>(self)->decide(decision, type); }),
        this);
    // Whatever the page asks for is denied, and TRUE keeps WebKit's default handler out. The
    // handler needs no window, hence the null user data.
    g_signal_connect(view_, "permission-request",
                     callback([](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // The default action of this signal is to destroy the window; TRUE prevents it. The hook gets
    // the label and runs without the lock, so it may call this window's methods.
    g_signal_connect(window_, "delete-event", callback([](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* me = static_cast<GtkShellWindow*>(self);
                       if (me->hooks_.close_requested) me->hooks_.close_requested(me->state().label);
                       return TRUE;  // closing only ever hides
                     }),
                     this);
    // Visibility follows the widget's own signals and not the calls of show() and hide(), which
    // may still be queued.
    g_signal_connect(window_, "show", callback([](GtkWidget*, gpointer self) {
                       static_cast<GtkShellWindow*>(self)->update([](WindowState& s) { s.visible = true; });
                     }),
                     this);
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
    g_signal_connect(window_, "window-state-event",
                     callback([](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       // The event carries the complete new mask and not just the changed bits, so
                       // the three flags can simply be overwritten.
                       const auto st = event->new_window_state;
                       static_cast<GtkShellWindow*>(self)->update([st](WindowState& s) {
                         s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
                         s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
                         s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
                       });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     callback([](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                       static_cast<GtkShellWindow*>(self)->geometry_changed();
                       return FALSE;
                     }),
                     this);

    // GTK remembers this for a window not yet mapped, so the window can come up in fullscreen at
    // once.
    if (config.fullscreen) gtk_window_fullscreen(w);
    webkit_web_view_load_uri(view_, url.c_str());
    // Comes last, when the handlers are connected; otherwise the "show" signal would be missed and
    // `visible` would stay unset.
    if (config.visible) gtk_widget_show(window_);
  }

  // On the main thread, at the end.
  void destroy() {
    // The timer's callback holds a raw pointer to this object and would run after its end if it
    // were left in the main loop.
    if (leave_timer_) {
      g_source_remove(leave_timer_);
      leave_timer_ = 0;
    }
    if (!window_) return;
    // Disconnected before the widget is destroyed, because the teardown itself emits signals such
    // as "hide". The view is a child of the window and goes with it.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    // Null marks the window as gone: queued jobs and later setters check it and do nothing, and a
    // second destroy() returns early.
    window_ = nullptr;
    view_ = nullptr;
  }

  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  std::string label() const override { return state().label; }

  void show() override {
    on_main([](GtkShellWindow& me) { gtk_widget_show(me.window_); });
  }
  void hide() override {
    on_main([](GtkShellWindow& me) { gtk_widget_hide(me.window_); });
  }
  void minimize() override {
    on_main([](GtkShellWindow& me) { gtk_window_iconify(GTK_WINDOW(me.window_)); });
  }
  void unminimize() override {
    on_main([](GtkShellWindow& me) { gtk_window_deiconify(GTK_WINDOW(me.window_)); });
  }
  void set_focus() override {
    on_main([](GtkShellWindow& me) { gtk_window_present(GTK_WINDOW(me.window_)); });
  }
  void set_title(std::string title) override {
    // Written at once and without waiting for the main thread, so the state may be ahead of the
    // real title for a moment.
    update([&](WindowState& s) { s.title = title; });
    on_main([title](GtkShellWindow& me) { gtk_window_set_title(GTK_WINDOW(me.window_), title.c_str()); });
  }
  void request_user_attention(std::optional<Attention> kind) override {
    update([kind](WindowState& s) { s.attention = kind; });
    // Only whether there is a kind reaches GTK, as its hint has no degrees; the state keeps which
    // one was asked for.
    on_main([on = kind.has_value()](GtkShellWindow& me) { gtk_window_set_urgency_hint(GTK_WINDOW(me.window_), on); });
  }

  WindowState state() const override {
    // The copy is made under the lock, so its fields belong to one moment and the caller can keep
    // it without locking.
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set_size(PhysicalSize inner) override {
    on_main([inner](GtkShellWindow& me) {
      // A size of 1x1 at scale 2 would divide to 0x0, which GTK does not accept; the outer
      // std::max lifts it back to 1x1.
      const int scale = std::max(1, gtk_widget_get_scale_factor(me.window_));
      gtk_window_resize(GTK_WINDOW(me.window_), std::max(1, inner.width / scale), std::max(1, inner.height / scale));
    });
  }
  void set_position(PhysicalPosition outer) override {
    on_main([outer](GtkShellWindow& me) {
      // GTK moves in application pixels: (300, 201) at scale 2 becomes (150, 100), with the odd
      // pixel lost.
      const int scale = std::max(1, gtk_widget_get_scale_factor(me.window_));
      gtk_window_move(GTK_WINDOW(me.window_), outer.x / scale, outer.y / scale);
    });
  }
  void set_always_on_top(bool on) override {
    // Without a window manager no state event confirms it: keep what was asked.
    update([on](WindowState& s) { s.always_on_top = on; });
    on_main([on](GtkShellWindow& me) { gtk_window_set_keep_above(GTK_WINDOW(me.window_), on); });
  }
  void toggle_maximize() override {
    on_main([](GtkShellWindow& me) {
      if (!gtk_window_get_resizable(GTK_WINDOW(me.window_))) return;
      // Goes by the last window-state-event and not by the last call, so it also follows a change
      // made through the window manager.
      if (me.state().maximized) {
        gtk_window_unmaximize(GTK_WINDOW(me.window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(me.window_));
      }
    });
  }
  void start_dragging() override {
    on_main([](GtkShellWindow& me) {
      // The request does not come with a mouse event, so the pointer is asked for its root
      // position. A display without a seat or pointer leaves the window where it is.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(me.window_));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(me.window_), 1, x, y, GDK_CURRENT_TIME);
    });
  }
  void request_close() override {
    // Leads to the same delete-event as a click on the close button, so the hook hears of it and
    // the window is not destroyed.
    on_main([](GtkShellWindow& me) { gtk_window_close(GTK_WINDOW(me.window_)); });
  }
  void connection_changed(bool open) override {
    // One up for an opened connection, one down for a closed one: 2 becomes 1, but 0 stays 0.
    update([open](WindowState& s) { s.connections = std::max(0, s.connections + (open ? 1 : -1)); });
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    // An answer is needed at once and cannot be posted for, so other threads get an empty list,
    // the same as when there is no display.
    if (!loop_.on_main_thread()) return out;
    GdkDisplay* display = gdk_display_get_default();
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) out.push_back(monitor_info(gdk_display_get_monitor(display, i), i));
    return out;
  }
  std::optional<MonitorInfo> current_monitor() const override {
    if (!loop_.on_main_thread() || !window_) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // The lookup by window needs a realized window. Before that the primary monitor is taken, and
    // the first of the list when GDK names none.
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!m) m = gdk_display_get_monitor(display, 0);
    return m ? std::optional(monitor_info(m, index_of(display, m))) : std::nullopt;
  }
  std::optional<MonitorInfo> primary_monitor() const override {
    if (!loop_.on_main_thread()) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // GDK may know no primary monitor; the first one then takes its place. Empty is returned only
    // without a display or without monitors, or on another thread.
    if (!m && display) m = gdk_display_get_monitor(display, 0);
    return m ? std::optional(monitor_info(m, index_of(display, m))) : std::nullopt;
  }
  std::optional<PhysicalPosition> cursor_position() const override {
    if (!loop_.on_main_thread() || !window_) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The position comes in application pixels and is scaled by this window's factor: (400, 300)
    // at scale 2 gives (800, 600).
    const int scale = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{x * scale, y * scale};
  }
  Theme theme() const override {
    if (!loop_.on_main_thread()) return Theme::unknown;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return Theme::unknown;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // The name may be null, and the string g_object_get returned is ours to free once it is
    // copied.
    std::string theme = name ? name : "";
    g_free(name);
    // std::tolower takes only values of an unsigned char or EOF, hence the parameter type: a plain
    // char could be negative for non-ASCII bytes.
    std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return prefer_dark || theme.find("dark") != std::string::npos ? Theme::dark : Theme::light;
  }

 private:
  // Runs `f` with mutex_ held. `f` must be short and must not call state() or a hook, since
  // locking this mutex twice on one thread is not allowed.
  template <typename F>
  void update(F f) {
    std::lock_guard lock(mutex_);
    f(state_);
  }

  // GTK is touched on the main thread only; calls from elsewhere are posted.
  template <typename F>
  void on_main(F f) {
    // On the main thread the function runs before on_main returns, so successive calls keep their
    // order there.
    if (loop_.on_main_thread()) {
      if (window_) f(*this);
      return;
    }
    // The job holds only a weak reference and so does not keep the window alive. It checks window_
    // as well, because destroy() may have run while someone still held the object.
    // weak_from_this() needs an object owned by a shared_ptr, as create_window makes it.
    loop_.post([weak = weak_from_this(), f] {
      if (auto me = weak.lock(); me && me->window_) f(*me);
    });
  }

  void geometry_changed() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Before the window is realized there is no GdkWindow to measure, and the values from build()
    // stay.
    if (!gdk) return;
    const int scale = gtk_widget_get_scale_factor(window_);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gdk_window_get_origin(gdk, &x, &y);
    GdkRectangle frame{};
    // The frame extents include the window manager's border and title bar, while the size and
    // origin above belong to the content.
    gdk_window_get_frame_extents(gdk, &frame);
    const PhysicalSize inner{w * scale, h * scale};
    bool resized = false;
    update([&](WindowState& s) {
      // Compared before the new size is stored; one line later the difference would be lost. A
      // mere move therefore leaves `resized` false.
      resized = s.inner_size != inner;
      s.scale_factor = scale;
      s.inner_size = inner;
      s.inner_position = {x * scale, y * scale};
      s.outer_position = {frame.x * scale, frame.y * scale};
      s.outer_size = {frame.width * scale, frame.height * scale};
    });
    // Called outside update(), as state() takes the same mutex.
    if (resized && hooks_.resized) hooks_.resized(state().label, inner);
  }

  // Sorts WebKit's questions: an ignored decision with TRUE ends the matter, FALSE leaves it to
  // the default handling. Requests for a new window are refused whatever their address, responses
  // are not judged, and a navigation without an address is refused.
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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

  // Compares pointers, as GDK keeps one object for each monitor. No match gives 0, which only
  // affects a fallback name.
  static int index_of(GdkDisplay* display, GdkMonitor* m) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      if (gdk_display_get_monitor(display, i) == m) return i;
    }
    return 0;
  }

  static MonitorInfo monitor_info(GdkMonitor* m, int index) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    // A missing model is replaced by the index, as in monitor-0, so that each entry has a name to
    // show.
    return MonitorInfo{model && *model ? model : "monitor-" + std::to_string(index),
                       {g.x * scale, g.y * scale},
                       {g.width * scale, g.height * scale},
                       static_cast<double>(scale)};
  }

  // ---- files dragged in from other programs (main thread) ----

  void install_drop_target() {
    GtkWidget* v = GTK_WIDGET(view_);
    // With no default behaviour set, GTK answers nothing by itself: the handlers below must report
    // the status, fetch the data and finish the drag.
    gtk_drag_dest_set(v, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(v);
    // Each handler ends the signal, so the view's own drag and drop never
    // sees these drags.
    g_signal_connect(
        v, "drag-motion",
        callback([](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
          static_cast<GtkShellWindow*>(self)->drag_motion(w, ctx, x, y, time);
          return TRUE;
        }),
        this);
    // This signal has no return value that could end it, unlike "drag-motion" and "drag-drop", so
    // the emission is stopped by name. The same holds for "drag-data-received".
    g_signal_connect(v, "drag-leave", callback([](GtkWidget* w, GdkDragContext*, guint, gpointer self) {
                       g_signal_stop_emission_by_name(w, "drag-leave");
                       static_cast<GtkShellWindow*>(self)->drag_left();
                     }),
                     this);
    g_signal_connect(
        v, "drag-drop",
        callback([](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
          static_cast<GtkShellWindow*>(self)->drag_dropped(w, ctx, x, y, time);
          return TRUE;
        }),
        this);
    g_signal_connect(v, "drag-data-received",
                     callback([](GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self) {
                       g_signal_stop_emission_by_name(w, "drag-data-received");
                       static_cast<GtkShellWindow*>(self)->drag_data(ctx, data, time);
                     }),
                     this);
  }

  void emit(const std::string& event, const std::string& payload) {
    if (hooks_.emit) hooks_.emit(event, payload);
  }

  // The point in physical screen pixels, as the front end takes it.
  static std::pair<int, int> screen_point(GtkWidget* w, int x, int y) {
    int ox = 0;
    int oy = 0;
    // The origin of the GdkWindow is added before scaling: a point (10, 20) in a window at (100,
    // 50) with scale 2 gives (220, 140). Without a GdkWindow the origin stays (0, 0).
    if (GdkWindow* gw = gtk_widget_get_window(w)) gdk_window_get_origin(gw, &ox, &oy);
    const int scale = gtk_widget_get_scale_factor(w);
    return {(ox + x) * scale, (oy + y) * scale};
  }

  void drag_motion(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time) {
    // None of the offered types is a list of URIs, so action 0 tells the source that a drop is not
    // accepted here.
    if (gtk_drag_dest_find_target(w, ctx, nullptr) == GDK_NONE) {
      gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
      return;
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    // A motion after a leave shows that the drag is still here, so the pending leave is called
    // off. The first motion of a drag is told as "enter", once.
    leave_pending_ = false;
    if (!dragging_) {
      dragging_ = true;
      emit("external-drag", "\"enter\"");
    }
    const auto now = std::chrono::steady_clock::now();
    // At most one position is sent in 50 ms: of motions at 0, 20, 40 and 60 ms only the first and
    // the last are told. The source has already been answered above, so it gets a status for each
    // motion.
    if (now - last_over_ < std::chrono::milliseconds(50)) return;
    last_over_ = now;
    const auto [sx, sy] = screen_point(w, x, y);
    emit("external-drag-over", external_drag_over_payload(sx, sy));
  }

  // GTK also leaves right before a drop: the leave is told only when no
  // drop follows at once.
  void drag_left() {
    if (!dragging_) return;
    leave_pending_ = true;
    // At most one timer is left running: a second leave starts the 100 ms anew.
    if (leave_timer_) g_source_remove(leave_timer_);
    leave_timer_ = g_timeout_add(
        100,
        [](gpointer self) -> gboolean {
          auto* me = static_cast<GtkShellWindow*>(self);
          // Cleared before the source removes itself, so that destroy() and drag_left() do not
          // remove an id that is no longer valid. If a drop or a new motion came in time,
          // leave_pending_ is false and nothing is told.
          me->leave_timer_ = 0;
          if (me->leave_pending_) me->end_drag(true);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // `tell` is false after a drop, whose own event follows. A drag that was not announced with
  // "enter" gets no "leave" either.
  void end_drag(bool tell) {
    leave_pending_ = false;
    if (dragging_ && tell) emit("external-drag", "\"leave\"");
    dragging_ = false;
  }

  void drag_dropped(GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time) {
    leave_pending_ = false;
    // Kept for drag_data(), as the data arrives later in a signal of its own.
    drop_point_ = screen_point(w, x, y);
    const GdkAtom target = gtk_drag_dest_find_target(w, ctx, nullptr);
    if (target == GDK_NONE) {
      // The source waits for an answer even when nothing can be taken, so the drag is finished as
      // failed.
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      end_drag(true);
      return;
    }
    // Only asks for the data; the answer comes through "drag-data-received", which must finish the
    // drag.
    gtk_drag_get_data(w, ctx, target, time);
  }

  void drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time) {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        GError* error = nullptr;
        // An address that is no local file gives null and an error, which is freed; the entry is
        // skipped and the others still count.
        if (gchar* file = g_filename_from_uri(*u, nullptr, &error)) {
          paths.emplace_back(file);
          g_free(file);
        } else if (error) {
          g_error_free(error);
        }
      }
      g_strfreev(uris);
    }
    // Success means at least one local path. The second FALSE tells the source not to delete its
    // files, since this is a copy. The test has to come before `paths` is moved into the thread.
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    // The front end ends its drag state with the drop itself.
    end_drag(false);
    // A dropped folder may hold many files: they are listed off the main
    // thread. A drop that leaves no file only ends the drag.
    const auto [x, y] = drop_point_;
    // The thread takes copies and no pointer to the window, so it may outlast it. The hook is
    // called from this thread and therefore must not expect the main one.
    std::thread([paths = std::move(paths), x, y, emit = hooks_.emit] {
      if (!emit) return;
      const auto files = dropped_files(paths);
      if (files.empty())
        emit("external-drag", "\"leave\"");
      else
        emit("external-drop", external_drop_payload(files, x, y));
    }).detach();
  }

  MainLoop& loop_;
  WindowHooks hooks_;
  const std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex mutex_;
  WindowState state_;
  // The drag fields from here on are used on the main thread only and need no lock. A drag runs
  // from the first motion, which sets dragging_, to end_drag().
  bool dragging_ = false;
  bool leave_pending_ = false;
  guint leave_timer_ = 0;
  std::chrono::steady_clock::time_point last_over_{};
  std::pair<int, int> drop_point_{0, 0};
};

// ---- tray ----------------------------------------------------------------

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(MainLoop& loop, fs::path icon_dir) : loop_(loop), icon_dir_(std::move(icon_dir)) {}

  void create(TrayTexts texts, TrayActions actions) override {
    {
      std::lock_guard lock(mutex_);
      state_.created = true;
      // Copied and not moved, because the build below takes its own copy of the same texts.
      state_.texts = texts;
      actions_ = std::move(actions);
    }
    on_main([this, texts] { build(texts); });
  }
  void set_texts(TrayTexts texts) override {
    {
      std::lock_guard lock(mutex_);
      // Before create() there is no menu to change, and create() brings its own texts.
      if (!state_.created) return;
      state_.texts = texts;
    }
    on_main([this, texts] {
      // Without an indicator only the stored texts change. Otherwise a whole new menu replaces the
      // old one, as the labels are not edited in place.
      if (!indicator_) return;
      app_indicator_set_menu(indicator_, make_menu(texts));
      app_indicator_set_title(indicator_, texts.tooltip.c_str());
    });
  }
  void show_image(platform::TrayImage image) override {
    {
      std::lock_guard lock(mutex_);
      // Request and count are recorded even when no icon is shown, so state() tells what was asked
      // for and not what is visible.
      state_.image = image;
      ++state_.image_changes;
    }
    on_main([this, image] {
      if (!indicator_) return;
      const std::string name(image == platform::TrayImage::normal ? kTrayIcon : kTrayIconBlank);
      app_indicator_set_icon_full(indicator_, name.c_str(), "");
    });
  }
  TrayState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Belongs on the main thread, as it works on the indicator directly. The passive status takes
  // the icon away before our reference is dropped.
  void close() {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
  }

 private:
  void on_main(std::function<void()> fn) {
    if (loop_.on_main_thread()) {
      fn();
    } else {
      loop_.post(std::move(fn));
    }
  }

  void build(const TrayTexts& texts) {
    // A second create() stores new texts and actions but keeps the icon that is there.
    if (indicator_) return;
    // Without a session bus no tray host can be reached: no icon, silently.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // The connection was only a test, so the reference is given back at once.
    g_object_unref(bus);
    // The images have to be on disk before the indicator is made, because it gets only a name and
    // a folder to read from.
    if (!write_icons()) return;
    indicator_ = app_indicator_new_with_path("corvane-main-tray", std::string(kTrayIcon).c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_, make_menu(texts));
    app_indicator_set_title(indicator_, texts.tooltip.c_str());
    std::lock_guard lock(mutex_);
    // Reached only when the steps above have worked; each early return leaves `shown` as it was.
    state_.shown = true;
  }

  bool write_icons() {
    // The error code keeps create_directories from throwing; a folder that already exists is no
    // error.
    std::error_code ec;
    fs::create_directories(icon_dir_, ec);
    if (ec) return false;
    bool ok = true;
    for (bool blank : {false, true}) {
      GdkPixbuf* pixbuf = draw_icon(blank);
      const fs::path file = icon_dir_ / (std::string(blank ? kTrayIconBlank : kTrayIcon) + ".png");
      // Once `ok` is false the && chain stops before saving, so one bad image makes the result
      // false. The pixbuf is released in either case.
      ok = ok && pixbuf && gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
      if (pixbuf) g_object_unref(pixbuf);
    }
    return ok;
  }

  GtkMenu* make_menu(const TrayTexts& texts) {
    // The new menu has a floating reference, which the indicator takes over when the menu is set.
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label(texts.show.c_str());
    GtkWidget* quit = gtk_menu_item_new_with_label(texts.quit.c_str());
    gtk_widget_set_name(show, "tray-show");
    gtk_widget_set_name(quit, "tray-quit");
    g_signal_connect(show, "activate",
                     callback([](GtkMenuItem*, gpointer self) { static_cast<IndicatorTray*>(self)->act(true); }), this);
    g_signal_connect(quit, "activate",
                     callback([](GtkMenuItem*, gpointer self) { static_cast<IndicatorTray*>(self)->act(false); }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);
    if (indicator_) app_indicator_set_secondary_activate_target(indicator_, show);
    return GTK_MENU(menu);
  }

  void act(bool show) {
    std::function<void()> fn;
    {
      // Only the copy is made under the lock. The action runs without it and may call state() or
      // set_texts() itself; an empty one is skipped.
      std::lock_guard lock(mutex_);
      fn = show ? actions_.show : actions_.quit;
    }
    if (fn) fn();
  }

  MainLoop& loop_;
  const fs::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  mutable std::mutex mutex_;
  TrayState state_;
  TrayActions actions_;
};

// ---- dialogs -------------------------------------------------------------

const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

// Turns each filter's extensions into glob patterns that ignore case. The chooser takes over the
// new filter object, so it is not released here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns match case-sensitively; extensions are meant not to.
      std::string pattern = "*.";
      for (unsigned char c : ext) {
        // Each letter becomes a set of both cases: "mp3" gives "*.[mM][pP]3". The characters with
        // a meaning in patterns are put in brackets to stand for themselves, so "a?" gives
        // "*.[aA][?]".
        if (std::isalpha(c)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(c));
          pattern += static_cast<char>(std::toupper(c));
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          pattern += '[';
          pattern += static_cast<char>(c);
          pattern += ']';
        } else {
          pattern += static_cast<char>(c);
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Carries the request and the callback from run_gtk_dialog to the response handler. The signal
// connection owns it and deletes it when the handler goes.
struct DialogDone {
  DialogRequest request;
  std::function<void(nlohmann::json)> done;
};

// Shows the dialog and returns at once; the answer comes later through `done` from the main loop.
// Both kinds end in the same response handler, which decides by request.kind how to read the
// result.
void run_gtk_dialog(const DialogRequest& request, GtkWindow* parent, std::function<void(nlohmann::json)> done) {
  GtkWidget* dialog = nullptr;
  if (request.kind == DialogKind::message) {
    const GtkMessageType type = request.level == MessageLevel::error     ? GTK_MESSAGE_ERROR
                                : request.level == MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                                         : GTK_MESSAGE_INFO;
    // GTK's ready-made button sets have fixed labels, so one label of the caller's is enough to
    // start with no buttons and add them by hand. Whichever label was not given comes from GTK's
    // own translations.
    const bool custom = request.ok_label || request.cancel_label;
    const GtkButtonsType buttons = custom                                         ? GTK_BUTTONS_NONE
                                   : request.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                   : request.buttons == MessageButtons::yes_no    ? GTK_BUTTONS_YES_NO
                                                                                  : GTK_BUTTONS_OK;
    // The message goes through "%s", so a percent sign in it is printed and not read as a format.
    dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                    buttons, "%s", request.message.c_str());
    if (custom) {
      // A plain "ok" message gets no second button even if a cancel label was given. A yes/no
      // question with own labels answers with OK and CANCEL here, which the handler accepts too.
      if (request.buttons != MessageButtons::ok) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.value_or(gtk_text("_Cancel")).c_str(),
                              GTK_RESPONSE_CANCEL);
      }
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or(gtk_text("_OK")).c_str(), GTK_RESPONSE_OK);
    }
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  } else {
    const bool save = request.kind == DialogKind::save;
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    dialog = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent, action,
                                         gtk_text("_Cancel"), GTK_RESPONSE_CANCEL,
                                         save                ? gtk_text("_Save")
                                         : request.directory ? gtk_text("_Select")
                                                             : gtk_text("_Open"),
                                         GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow several files when saving, so the wish is dropped there.
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    add_filters(chooser, request.filters);
    if (request.default_path && !request.default_path->empty()) {
      const fs::path p(*request.default_path);
      std::error_code ec;
      // An existing folder is opened as it is. Otherwise the last part is taken as a file name:
      // for "docs/a.txt" the chooser opens "docs", if that exists, and proposes or selects
      // "a.txt". The error code keeps unreadable paths from throwing.
      if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        // A file to be saved may not exist yet, so only its name is filled in; for opening, the
        // file itself is selected.
        if (save)
          gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        else
          gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* state = new DialogDone{request, std::move(done)};
  g_signal_connect_data(
      dialog, "response", callback([](GtkDialog* d, gint response, gpointer data) {
        auto* st = static_cast<DialogDone*>(data);
        // Closing the dialog or cancelling keeps this answer for file choosers. A message always
        // turns into a boolean, true for OK, YES or ACCEPT.
        nlohmann::json answer = dismissed_answer(st->request);
        if (st->request.kind == DialogKind::message) {
          answer = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
        } else if (response == GTK_RESPONSE_ACCEPT) {
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
          // A request for several files gets an array even when one was chosen, so the caller can
          // rely on the type. The names and the list are separate allocations, and both are freed.
          if (st->request.multiple && st->request.kind == DialogKind::open) {
            answer = nlohmann::json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
              answer.push_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            answer = file;
            g_free(file);
          }
        }
        // Taken out first, because destroying the dialog drops the handler that owns `st`, which
        // must not be used after that. The callback runs last, with the dialog gone, so it may
        // open another one.
        auto done = std::move(st->done);
        st->done = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (done) done(std::move(answer));
      }),
      state, [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// ---- the desktop ---------------------------------------------------------

class GtkDesktop final : public Desktop {
 public:
  // The tray gets a reference to loop_, which works because loop_ is declared before it. Website
  // data and cache go to separate folders below data_dir.
  explicit GtkDesktop(const fs::path& data_dir) : tray_(loop_, data_dir / "tray-icons") {
    const fs::path web = data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (web / "data").c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr);
    // One context for all windows, so they share cookies and storage. It holds its own reference
    // to the data manager, and ours is given up.
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    icon_ = draw_icon(false);
  }
  ~GtkDesktop() override {
    // The process ends after this; GTK objects left are the toolkit's.
  }

  MainLoop& loop() override { return loop_; }
  Tray& tray() override { return tray_; }
  bool native() const override { return true; }

  std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowConfig& config, WindowHooks hooks,
                                                                         const std::string& page_url) override {
    // The search starts two characters after "//" and so finds the slash that ends host and port.
    // The part up to and including it becomes the origin that decide() compares with.
    const auto slash = page_url.find('/', page_url.find("//") + 2);
    auto w = std::make_shared<GtkShellWindow>(loop_, std::move(hooks), config.label, page_url.substr(0, slash + 1));
    // Calls GTK directly, so create_window belongs on the main thread. The shared pointer exists
    // before the window is used, as posted jobs need a weak reference.
    w->build(config, context_, icon_, page_url);
    // This reference keeps the window alive until close_all(), even if the caller drops its own.
    windows_.push_back(w);
    return w;
  }

  void run_dialog(const DialogRequest& request, const std::shared_ptr<ShellWindow>& parent,
                  std::function<void(nlohmann::json)> done) override {
    // A null parent, one of another class or one already destroyed gives a dialog without a
    // parent.
    auto* gtk = dynamic_cast<GtkShellWindow*>(parent.get());
    run_gtk_dialog(request, gtk ? gtk->gtk_window() : nullptr, std::move(done));
  }

  void close_all() override {
    // Clearing the list alone would not close anything while others hold a window; destroy()
    // removes the widgets and leaves those holders an object without a window. The tray is closed
    // after the windows.
    for (auto& w : windows_) w->destroy();
    windows_.clear();
    tray_.close();
  }

 private:
  GtkLoop loop_;
  IndicatorTray tray_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::shared_ptr<GtkShellWindow>> windows_;
};

}  // namespace

// Gives null when there is no display to use, and the caller has to go on without a desktop. Empty
// variables count as unset, and this case is silent; a display that is named but cannot be opened
// is reported.
std::unique_ptr<Desktop> make_gtk_desktop(const fs::path& data_dir) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return nullptr;
  // Unlike gtk_init, this returns instead of ending the process on failure. It must come before
  // GtkDesktop is made, whose constructor already uses WebKit.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[corvane] cannot open the display; running without a window\n");
    return nullptr;
  }
  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  return std::make_unique<GtkDesktop>(data_dir);
}

}  // namespace corvane::shell
