/*
 * Reads the copied files from the GTK clipboard, asking for one target after the other and handing
 * the bytes to local_paths_of_uri_list.
 */
#include "platform/linux/clipboard/gtk_clipboard.hpp"

#include <gtk/gtk.h>

namespace corvane::platform {

namespace {

constexpr const char* kFileManagerTarget = "x-special/gnome-copied-files";
constexpr const char* kUriListTarget = "text/uri-list";

class GtkDesktopClipboard final : public Clipboard {
 public:
  std::vector<std::string> file_paths() override {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return {};
    for (const char* target : {kFileManagerTarget, kUriListTarget}) {
      // Runs the GTK main loop while it waits, so other handlers may run before it returns; null
      // means the target was not delivered.
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target));
      if (!data) continue;
      gint length = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
      std::vector<std::string> paths;
      if (bytes && length > 0)
        paths = local_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
      // Freed only after the parsing, since bytes points into data; the paths are strings of their
      // own.
      gtk_selection_data_free(data);
      if (!paths.empty()) return paths;
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_desktop_clipboard() { return std::make_shared<GtkDesktopClipboard>(); }

}  // namespace corvane::platform
