/*
 * Hands functions from other threads to the GTK main loop as one-shot idle sources. A flag under
 * the mutex, set when the loop ends, makes later posts fail.
 */
#include "shell/gtk/main_loop.hpp"

#include <gtk/gtk.h>

namespace corvane::shell::gtk {

bool GtkLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (done_) return false;
  // The heap copy belongs to the source, whose destroy notifier deletes it after the single run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void GtkLoop::run() {
  gtk_main();
  std::lock_guard lock(mutex_);
  done_ = true;
}

void GtkLoop::quit() {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkLoop*>(data);
        {
          std::lock_guard lock(self->mutex_);
          self->done_ = true;
        }
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace corvane::shell::gtk
