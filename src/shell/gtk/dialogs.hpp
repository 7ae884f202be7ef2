#pragma once

// Native message and file dialogs.

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "shell/dialogs.hpp"

namespace corvane::shell::gtk {

// Shows the dialog modal over `parent` (may be null); `done` runs once, on
// the main thread, with the answer. On the main thread.
void run_gtk_dialog(const DialogRequest& request, GtkWindow* parent, std::function<void(nlohmann::json)> done);

}  // namespace corvane::shell::gtk
