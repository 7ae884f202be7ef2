#pragma once

// What differs between window mode and browser mode, behind one interface:
// the main loop, window creation, native dialogs and the tray.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window.hpp"

namespace corvane::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs fn on the main thread; false once the loop takes no more work.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Until quit(); on the main thread.
  virtual void run() = 0;
  // From any thread, also before run().
  virtual void quit() = 0;
};

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
  std::function<void(std::string device_id)> send_to;
};

// One entry of the tray's menu: `name` is the widget's name ("tray-show",
// "tray-device:ID", …), `items` those of a submenu.
struct TrayItem {
  std::string name;
  std::string label;
  bool enabled = true;
  std::vector<TrayItem> items;

  bool operator==(const TrayItem&) const = default;
};

inline constexpr std::string_view kTrayDevicePrefix = "tray-device:";

// The menu for these texts and devices: show, the devices' submenu, quit.
std::vector<TrayItem> tray_menu(const TrayTexts& texts, const std::vector<TrayDevice>& devices);
// What choosing the item of that name does; empty for none.
std::function<void()> tray_action_for(const TrayActions& actions, std::string_view name);
// The item of that name in the menu or its submenus; null when none.
const TrayItem* find_tray_item(const std::vector<TrayItem>& items, std::string_view name);

struct TrayState {
  bool created = false;
  bool shown = false;  // a tray host shows it
  TrayTexts texts;
  std::vector<TrayDevice> devices;
  // The menu as it was last built, and how often it was; empty before that.
  std::vector<TrayItem> items;
  int menu_builds = 0;
  platform::TrayImage image = platform::TrayImage::normal;
  int image_changes = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // From any thread; the work happens on the main thread.
  virtual void create(TrayTexts texts, TrayActions actions) = 0;
  virtual void set_texts(TrayTexts texts) = 0;
  virtual void set_devices(std::vector<TrayDevice> devices) = 0;
  virtual void show_image(platform::TrayImage image) = 0;
  virtual TrayState state() const = 0;
  // As if the user chose the menu item of that name; false when the menu
  // has none (yet). For tests.
  virtual bool activate(std::string_view name) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual MainLoop& loop() = 0;
  virtual Tray& tray() = 0;
  virtual bool native() const = 0;
  // Whether run_dialog can show a dialog rather than report it dismissed.
  virtual bool has_dialogs() const = 0;
  // On the main thread. `page_url` is the page with the token and the label.
  virtual std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowConfig& config,
                                                                                 WindowHooks hooks,
                                                                                 const std::string& page_url) = 0;
  // On the main thread; `done` runs once, on the main thread, with the answer.
  virtual void run_dialog(const DialogRequest& request, const std::shared_ptr<ShellWindow>& parent,
                          std::function<void(nlohmann::json answer)> done) = 0;
  // On the main thread, after the loop ended: native windows go away.
  virtual void close_all() = 0;
};

// Shows one dialog; `done` runs once with the answer, on any thread.
using DialogRunner = std::function<void(const DialogRequest& request, std::function<void(nlohmann::json)> done)>;

// Without `dialogs` a dialog reports itself dismissed.
std::unique_ptr<Desktop> make_browser_desktop(DialogRunner dialogs = {});
// Native dialogs for browser mode, on a GTK thread of their own; empty when
// this build has no GTK or no display can be opened.
DialogRunner start_gtk_dialog_thread();
// Null when this build has no GTK or no display can be opened.
std::unique_ptr<Desktop> make_gtk_desktop(const std::filesystem::path& data_dir);

}  // namespace corvane::shell
