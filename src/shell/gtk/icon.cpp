/*
 * Paints the icon with cairo on an in-memory surface and copies the result into a GdkPixbuf. The
 * cairo objects are released here, so only the pixbuf leaves.
 */
#include "shell/gtk/icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace corvane::shell::gtk {

namespace {

constexpr int kIconSize = 64;

}  // namespace

GdkPixbuf* draw_icon(bool blank) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  // CLEAR makes the square transparent, which is all a blank icon needs. OVER has to come back
  // before the fills, or they would erase.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (!blank) {
    const double s = kIconSize;
    cairo_new_sub_path(cr);
    // With s = 64 the radius is 14.08 and the margin 2.56, so the first corner is centred at
    // (47.36, 16.64).
    const double r = s * 0.22, m = s * 0.04;
    cairo_arc(cr, s - m - r, m + r, r, -M_PI / 2, 0);
    cairo_arc(cr, s - m - r, s - m - r, r, 0, M_PI / 2);
    cairo_arc(cr, m + r, s - m - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, m + r, m + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.09, 0.49, 0.47);
    cairo_fill(cr);
    // A hull on a line of water.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, s * 0.2, s * 0.52);
    cairo_line_to(cr, s * 0.8, s * 0.52);
    cairo_line_to(cr, s * 0.66, s * 0.7);
    cairo_line_to(cr, s * 0.34, s * 0.7);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_move_to(cr, s * 0.5, s * 0.2);
    cairo_line_to(cr, s * 0.5, s * 0.48);
    cairo_line_to(cr, s * 0.28, s * 0.48);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace corvane::shell::gtk
