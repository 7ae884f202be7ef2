// Window mode: the desktop made of the GTK main loop, GTK windows with a
// WebKitGTK view of the page, native dialogs and the tray icon.

#include "shell/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/icon.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/window.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

using gtk::draw_icon;
using gtk::GtkLoop;
using gtk::GtkShellWindow;
using gtk::IndicatorTray;
using gtk::run_gtk_dialog;

// Windows made here share one web context and one icon, and windows_ keeps each alive until
// close_all(). loop_ must stay declared before tray_: the constructor hands it to tray_, and
// members are built in declaration order.
class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(const fs::path& data_dir) : tray_(loop_, data_dir / "tray-icons") {
    const fs::path web = data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (web / "data").c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr);
    // The context holds its own reference to the data manager, so the local one can be released
    // right after.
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
  bool has_dialogs() const override { return true; }

  std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowConfig& config, WindowHooks hooks,
                                                                         const std::string& page_url) override {
    const auto slash = page_url.find('/', page_url.find("//") + 2);
    auto w = std::make_shared<GtkShellWindow>(loop_, std::move(hooks), config.label, page_url.substr(0, slash + 1));
    w->build(config, context_, icon_, page_url);
    windows_.push_back(w);
    return w;
  }

  void run_dialog(const DialogRequest& request, const std::shared_ptr<ShellWindow>& parent,
                  std::function<void(nlohmann::json)> done) override {
    // A null parent, or a window of another type, gives null here, and the dialog then opens
    // without a parent.
    auto* gtk = dynamic_cast<GtkShellWindow*>(parent.get());
    run_gtk_dialog(request, gtk ? gtk->gtk_window() : nullptr, std::move(done));
  }

  void close_all() override {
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

std::unique_ptr<Desktop> make_gtk_desktop(const fs::path& data_dir) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. With neither display named the caller gets null without a
  // message; one that is named but cannot be opened is reported below.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[corvane] cannot open the display; running without a window\n");
    return nullptr;
  }
  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  // The constructor creates toolkit objects, so it may run only once gtk_init_check has succeeded.
  return std::make_unique<GtkDesktop>(data_dir);
}

}  // namespace corvane::shell
