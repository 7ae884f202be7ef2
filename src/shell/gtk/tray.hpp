#pragma once

// The tray icon through Ayatana AppIndicator, with its show and quit menu.

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

class IndicatorTray final : public Tray {
 public:
  // The icon images are written into `icon_dir` for the tray host to read.
  IndicatorTray(MainLoop& loop, std::filesystem::path icon_dir) : loop_(loop), icon_dir_(std::move(icon_dir)) {}

  void create(TrayTexts texts, TrayActions actions) override;
  void set_texts(TrayTexts texts) override;
  void show_image(platform::TrayImage image) override;
  TrayState state() const override;

  // On the main thread, at the end.
  void close();

 private:
  void on_main(std::function<void()> fn);
  void build(const TrayTexts& texts);
  bool write_icons();
  GtkMenu* make_menu(const TrayTexts& texts);
  void act(bool show);

  MainLoop& loop_;
  const std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  mutable std::mutex mutex_;
  TrayState state_;
  TrayActions actions_;
};

}  // namespace corvane::shell::gtk
