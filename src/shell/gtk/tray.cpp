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
    state_.texts = texts;
    actions_ = std::move(actions);
  }
  on_main([this, texts] { build(texts); });
}

void IndicatorTray::set_texts(TrayTexts texts) {
  {
    std::lock_guard lock(mutex_);
    if (!state_.created) return;
    state_.texts = texts;
  }
  on_main([this, texts] {
    if (!indicator_) return;
    app_indicator_set_menu(indicator_, make_menu(texts));
    app_indicator_set_title(indicator_, texts.tooltip.c_str());
  });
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

void IndicatorTray::close() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
}

void IndicatorTray::on_main(std::function<void()> fn) {
  if (loop_.on_main_thread()) {
    fn();
  } else {
    loop_.post(std::move(fn));
  }
}

void IndicatorTray::build(const TrayTexts& texts) {
  if (indicator_) return;
  // Without a session bus no tray host can be reached: no icon, silently.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_object_unref(bus);
  if (!write_icons()) return;
  indicator_ = app_indicator_new_with_path("corvane-main-tray", std::string(kTrayIcon).c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, make_menu(texts));
  app_indicator_set_title(indicator_, texts.tooltip.c_str());
  std::lock_guard lock(mutex_);
  state_.shown = true;
}

bool IndicatorTray::write_icons() {
  std::error_code ec;
  fs::create_directories(icon_dir_, ec);
  if (ec) return false;
  bool ok = true;
  for (bool blank : {false, true}) {
    GdkPixbuf* pixbuf = draw_icon(blank);
    const fs::path file = icon_dir_ / (std::string(blank ? kTrayIconBlank : kTrayIcon) + ".png");
    ok = ok && pixbuf && gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    if (pixbuf) g_object_unref(pixbuf);
  }
  return ok;
}

GtkMenu* IndicatorTray::make_menu(const TrayTexts& texts) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label(texts.show.c_str());
  GtkWidget* quit = gtk_menu_item_new_with_label(texts.quit.c_str());
  gtk_widget_set_name(show, "tray-show");
  gtk_widget_set_name(quit, "tray-quit");
  g_signal_connect(show, "activate",
                   callback([](GtkMenuItem*, gpointer self) { static_cast<IndicatorTray*>(self)->act(true); }), this);
  g_signal_connect(quit, "activate",
                   callback([](GtkMenuItem*, gpointer self) { static_cast<IndicatorTray*>(self)->act(false); }), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  if (indicator_) app_indicator_set_secondary_activate_target(indicator_, show);
  return GTK_MENU(menu);
}

void IndicatorTray::act(bool show) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    fn = show ? actions_.show : actions_.quit;
  }
  if (fn) fn();
}

}  // namespace corvane::shell::gtk
