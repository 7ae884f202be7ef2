#pragma once

// Files dragged out of a window into other programs, offered as
// "text/uri-list". Every drag ends with exactly one "native-drag-end"
// ("dropped", "cancelled" or "failed"); what went wrong is told first as
// "native-drag-log". On the main thread.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell_window.hpp"

namespace corvane::shell::gtk {

class DragSource {
 public:
  using Emit = std::function<void(const std::string& event, const std::string& payload_json)>;
  explicit DragSource(Emit emit) : emit_(std::move(emit)) {}

  // The toplevel starts the drags: the view's own drag handlers stay out of it.
  void install(GtkWidget* window);
  void remove(GtkWidget* window);

  // Starts a drag of `paths` (absolute, existing) under the pointer, whose
  // button must still be held; `ended` runs once, when it ends.
  void start(GtkWidget* window, const std::vector<std::string>& paths, DragEnded ended);

 private:
  void log(const std::string& line);
  void finish(DragEnd end, const std::string& detail);

  const Emit emit_;
  GtkWidget* window_ = nullptr;
  bool active_ = false;
  bool failed_ = false;
  std::vector<std::string> uris_;
  DragEnded ended_;
};

}  // namespace corvane::shell::gtk
