// Browser mode on a display: the native dialogs still come from here, on a
// GTK thread of their own, since the main thread runs no GTK loop.

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "shell/desktop.hpp"
#include "shell/gtk/dialogs.hpp"

namespace corvane::shell {

namespace {

struct Pending {
  DialogRequest request;
  std::function<void(nlohmann::json)> done;
};

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

DialogRunner start_gtk_dialog_thread() {
  if (!has_display()) return {};
  std::promise<bool> ready;
  auto opened = ready.get_future();
  try {
    // Lives as long as the process: the dialogs may be asked for until the end.
    std::thread([ready = std::move(ready)]() mutable {
      const bool ok = gtk_init_check(nullptr, nullptr);
      ready.set_value(ok);
      if (ok) gtk_main();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  if (!opened.get()) return {};
  return [](const DialogRequest& request, std::function<void(nlohmann::json)> done) {
    // The default context belongs to the GTK thread, which runs the call.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          gtk::run_gtk_dialog(p->request, nullptr, std::move(p->done));
          return G_SOURCE_REMOVE;
        },
        new Pending{request, std::move(done)}, [](gpointer data) { delete static_cast<Pending*>(data); });
  };
}

}  // namespace corvane::shell
