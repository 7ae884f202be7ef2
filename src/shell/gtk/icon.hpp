#pragma once

// The application icon, drawn rather than shipped.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace corvane::shell::gtk {

// The icon, or an empty square of its size (the tray's blink); the caller
// owns the pixbuf.
GdkPixbuf* draw_icon(bool blank);

}  // namespace corvane::shell::gtk
