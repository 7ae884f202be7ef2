#pragma once

// The tray icon through Ayatana AppIndicator, with its menu: show, the
// devices to send to, quit. The menu is built also without a tray host, so
// that it can be read and chosen from in tests.

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

class IndicatorTray final : public Tray {
 public:
  // The icon images are written into `icon_dir` for the tray host to read.
  IndicatorTray(MainLoop& loop, std::filesystem::path icon_dir) : loop_(loop), icon_dir_(std::move(icon_dir)) {}

  void create(TrayTexts texts, TrayActions actions) override;
  void set_texts(TrayTexts texts) override;
  void set_devices(std::vector<TrayDevice> devices) override;
  void show_image(platform::TrayImage image) override;
  TrayState state() const override;
  bool activate(std::string_view name) override;

  // On the main thread, at the end.
  void close();

 private:
  void on_main(std::function<void()> fn);
  void build();
  bool write_icons();
  // On the main thread: a new menu from the texts and devices of the state.
  void rebuild();
  GtkWidget* make_menu(const std::vector<TrayItem>& items);
  void act(std::string_view name);

  MainLoop& loop_;
  const std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // our own reference
  bool built_ = false;         // on the main thread
  mutable std::mutex mutex_;
  TrayState state_;
  TrayActions actions_;
};

}  // namespace corvane::shell::gtk
