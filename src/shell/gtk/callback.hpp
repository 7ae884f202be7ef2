#pragma once

// GTK signal handlers written as lambdas without captures.

#include <glib-object.h>

namespace corvane::shell::gtk {

template <typename F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(+f);
}

}  // namespace corvane::shell::gtk
