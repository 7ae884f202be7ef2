#pragma once

// The desktop shell's one entry: run_shell() claims the data folder's single
// instance, starts the runtime and the UI server, creates window "main",
// runs the application's set-up, and runs the main loop until exit().
//
// Two front doors share everything but the windows:
//  - window mode (a display and no --no-window): GTK windows showing the
//    page in WebKitGTK, a tray icon, native dialogs;
//  - browser mode (--no-window, or no display): no GTK; the page is opened
//    in a browser from the URL printed on standard output and written to
//    <data>/ui-url; window operations are kept as state.
//
// Shell commands ("plugin:…" call frames) are answered here, each checked
// against the window permission set; every other call goes to
// ShellCallbacks::dispatch. See shell_commands.hpp for their arguments.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_handle.hpp"
#include "platform/window.hpp"
#include "shell/app_context.hpp"
#include "shell/ui_server.hpp"

namespace corvane::shell {

struct Asset;

struct ShellOptions {
  // Keys the single instance; holds ui-url, ui-port and the web view's data.
  std::filesystem::path data_dir;
  bool browser_mode = false;  // --no-window
  // --ui-port; 0: the port of the last run when free, else any free port.
  std::uint16_t ui_port = 0;
  // This process's arguments, program first: handed over by a second start
  // and used again by restart().
  std::vector<std::string> argv;
  // Worker threads of the runtime; 0: by the number of cores.
  unsigned runtime_threads = 0;
  // The front end; the embedded build when empty.
  std::function<const Asset*(std::string_view path)> assets;
};

// --no-window and --ui-port N from the command line (other arguments are the
// application's); argv is kept whole.
std::expected<ShellOptions, std::string> shell_options_from_args(int argc, char** argv);

struct TrayTexts {
  std::string show;          // the item that shows the main window
  std::string quit;          // the item that ends the program
  std::string tooltip;       // the application's name
  std::string send_to;       // the submenu of the devices
  std::string no_devices;    // its one item when no device is known
  std::string choose_files;  // the title of the file chooser a device opens
};

// A device the tray offers to send to, by the name the page shows for it.
struct TrayDevice {
  std::string id;
  std::string name;

  bool operator==(const TrayDevice&) const = default;
};

// A device chosen in the tray with the files picked for it; on the main thread.
using TraySend = std::function<void(std::string device_id, std::vector<std::string> paths)>;

class Shell : public AppHandle {
 public:
  // The tray and main-window calls of the alert blinker.
  virtual std::shared_ptr<platform::WindowShell> window_shell() = 0;
  // A further window showing the same page (e.g. "screenshot"), under the
  // same permission set. From any thread; made on the main thread.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(WindowConfig config) = 0;
  // The tray icon "main-tray" with the items "tray-show" (shows the main
  // window), the submenu "tray-send-to" of the devices and "tray-quit" (ends
  // the program); nothing without a tray host. A device chosen there opens
  // the file chooser, and the files picked go to `send`.
  virtual void create_tray(TrayTexts texts, TraySend send) = 0;
  // New texts for the tray's menu and tooltip; nothing when there is no tray.
  virtual void set_tray_texts(TrayTexts texts) = 0;
  // The devices of the submenu, in their order; the menu is rebuilt.
  virtual void set_tray_devices(std::vector<TrayDevice> devices) = 0;
  // Second starts that came before this call were held back; from now on
  // they reach on_second_instance. Also done when setup returns.
  virtual void ready() = 0;
  // "http://127.0.0.1:PORT/?token=T"
  virtual std::string ui_url() const = 0;
  // True in window mode.
  virtual bool native_windows() const = 0;
  virtual const std::filesystem::path& data_dir() const = 0;
};

struct ShellCallbacks {
  // Once, on the main thread, after window "main" exists and before the main
  // loop runs; an error ends run_shell with exit code 1.
  std::function<std::expected<void, std::string>(Shell& shell)> setup;
  // Every call frame that is not a shell command; must respond exactly once.
  // Called on a runtime thread, never before setup has returned.
  std::function<void(BridgeCall call, Responder respond)> dispatch;
  // A later start with the same data folder, on the main thread.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // In a later start, before it hands its arguments over: a text refuses
  // them, is printed as one line and ends the start with exit code 1.
  std::function<std::optional<std::string>(const std::vector<std::string>& args, const std::string& cwd)>
      check_hand_over;
  // After a window's close request hid it, on the main thread.
  std::function<void(const std::string& label)> on_window_closed;
  // Once the runtime's threads have stopped and before the runtime itself
  // goes, on the main thread: what was made on the runtime must go now.
  std::function<void()> on_stopped;
};

// Whether this build has the GTK window mode.
bool native_windows_supported();

// Returns the process's exit code: 0 after a hand-over to the running
// instance, exit()'s code, or 1 when the start failed (reason on stderr).
int run_shell(ShellOptions options, ShellCallbacks callbacks);

// Un-minimises, shows and focuses window "main" and withdraws its attention
// request, each failure ignored; then stops a running tray blink and shows
// the tray's normal image, whether or not the window exists.
void show_main_window(Shell& shell);

}  // namespace corvane::shell
