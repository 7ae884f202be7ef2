/*
 * Keeps what the tray should show in a mutex-guarded state and builds the GTK menu from it. A
 * change is recorded under the lock first and then carried to the main thread by on_main, where
 * rebuild() makes a complete new menu instead of editing the old one. The finished widgets are
 * read back into the state, so state() and activate() work with what the menu holds. A chosen item
 * travels by its widget name through act() to the matching action. create() has to come before
 * texts are changed, while devices and images may be set earlier.
 */
#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/gtk/callback.hpp"
#include "shell/gtk/icon.hpp"

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrayIcon = "corvane-tray";
constexpr std::string_view kTrayIconBlank = "corvane-tray-blank";

}  // namespace

void IndicatorTray::create(TrayTexts texts, TrayActions actions) {
  {
    std::lock_guard lock(mutex_);
    state_.created = true;
    state_.texts = std::move(texts);
    actions_ = std::move(actions);
  }
  // build() takes the texts from the state when it runs, so a newer text set in the meantime is
  // already used.
  on_main([this] { build(); });
}

void IndicatorTray::set_texts(TrayTexts texts) {
  {
    std::lock_guard lock(mutex_);
    // Texts set before create() are dropped, as create() brings its own.
    if (!state_.created) return;
    state_.texts = std::move(texts);
  }
  on_main([this] { rebuild(); });
}

void IndicatorTray::set_devices(std::vector<TrayDevice> devices) {
  {
    std::lock_guard lock(mutex_);
    // Stored even before create(), so that the first menu already lists these devices.
    state_.devices = std::move(devices);
    if (!state_.created) return;
  }
  on_main([this] { rebuild(); });
}

void IndicatorTray::show_image(platform::TrayImage image) {
  {
    std::lock_guard lock(mutex_);
    state_.image = image;
    ++state_.image_changes;
  }
  on_main([this, image] {
    if (!indicator_) return;
    const std::string name(image == platform::TrayImage::normal ? kTrayIcon : kTrayIconBlank);
    app_indicator_set_icon_full(indicator_, name.c_str(), "");
  });
}

TrayState IndicatorTray::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

namespace {

// Searches depth first and gives the first item with this name, or null. Freeing the list frees
// only its nodes; the items stay with the menu.
GtkWidget* find_item(GtkWidget* menu, std::string_view name) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c && !found; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    if (name == gtk_widget_get_name(item)) {
      found = item;
    } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      found = find_item(sub, name);
    }
  }
  g_list_free(children);
  return found;
}

// What the widgets show, read back from them rather than from the request.
std::vector<TrayItem> read_menu(GtkWidget* menu) {
  std::vector<TrayItem> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    out.push_back({gtk_widget_get_name(item), label ? label : "", gtk_widget_get_sensitive(item) != FALSE,
                   sub ? read_menu(sub) : std::vector<TrayItem>{}});
  }
  g_list_free(children);
  return out;
}

}  // namespace

// True means that the name was in the last menu read back, not that an action ran. The item is
// looked up again on the main thread, because a rebuild may have replaced it, and a greyed item is
// skipped.
bool IndicatorTray::activate(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (!find_tray_item(state_.items, name)) return false;
  }
  // The name is copied since the caller's view may be gone when a posted job runs.
  on_main([this, name = std::string(name)] {
    GtkWidget* item = menu_ ? find_item(menu_, name) : nullptr;
    if (item && gtk_widget_get_sensitive(item)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
  });
  return true;
}

void IndicatorTray::close() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
}

void IndicatorTray::on_main(std::function<void()> fn) {
  if (loop_.on_main_thread()) {
    fn();
  } else {
    loop_.post(std::move(fn));
  }
}

void IndicatorTray::build() {
  // Guards against a second create(). A check of indicator_ would not do, because it stays null
  // without a session bus.
  if (built_) return;
  built_ = true;
  // Without a session bus no tray host can be reached: no icon, silently.
  // The menu is made all the same, for the tests to read.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) g_object_unref(bus);
  if (bus && write_icons()) {
    indicator_ = app_indicator_new_with_path("corvane-main-tray", std::string(kTrayIcon).c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  // Comes after the indicator is made, so that rebuild() can give it the menu, and before the
  // lock, which rebuild() takes itself.
  rebuild();
  std::lock_guard lock(mutex_);
  state_.shown = indicator_ != nullptr;
}

bool IndicatorTray::write_icons() {
  std::error_code ec;
  fs::create_directories(icon_dir_, ec);
  if (ec) return false;
  bool ok = true;
  for (bool blank : {false, true}) {
    GdkPixbuf* pixbuf = draw_icon(blank);
    const fs::path file = icon_dir_ / (std::string(blank ? kTrayIconBlank : kTrayIcon) + ".png");
    // After one failure the second image is drawn but not saved; its pixbuf is still released
    // below.
    ok = ok && pixbuf && gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
  }
  return ok;
}

void IndicatorTray::rebuild() {
  std::vector<TrayItem> wanted;
  std::string tooltip;
  {
    // Only the snapshot is taken under the lock. The GTK calls below run without it.
    std::lock_guard lock(mutex_);
    if (!state_.created) return;
    wanted = tray_menu(state_.texts, state_.devices);
    tooltip = state_.texts.tooltip;
  }
  GtkWidget* menu = make_menu(wanted);
  // Turns the floating reference into our own, so the menu lives on even when no indicator holds
  // it.
  g_object_ref_sink(menu);
  if (indicator_) {
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_title(indicator_, tooltip.c_str());
    // The target of a middle click on the icon. It is set for each new menu because the old item
    // goes with the old menu.
    if (GtkWidget* show = find_item(menu, "tray-show")) app_indicator_set_secondary_activate_target(indicator_, show);
  }
  // The old menu goes only after the indicator has the new one.
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
  std::vector<TrayItem> built = read_menu(menu_);
  std::lock_guard lock(mutex_);
  state_.items = std::move(built);
  ++state_.menu_builds;
}

GtkWidget* IndicatorTray::make_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : items) {
    // A plain label: a device's name is not read for mnemonics or markup.
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    gtk_widget_set_name(item, entry.name.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    // An entry with children becomes a submenu by recursion and gets no handler; only an entry
    // without children can trigger an action.
    if (!entry.items.empty()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(entry.items));
    } else {
      g_signal_connect(item, "activate", callback([](GtkMenuItem* it, gpointer self) {
                         static_cast<IndicatorTray*>(self)->act(gtk_widget_get_name(GTK_WIDGET(it)));
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void IndicatorTray::act(std::string_view name) {
  // The action is copied under the lock and called after it is released, so it may call back into
  // the tray without a deadlock.
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    fn = tray_action_for(actions_, name);
  }
  if (fn) fn();
}

}  // namespace corvane::shell::gtk
