// A uiImage's pixels as a table's image cells draw them. Internal to libpanel-platform-ui.
//
//   cairo_surface_t* s = imageSurface(image, treeView);   // for GtkCellRendererPixbuf "surface"
//
// Everything here runs on the toolkit's thread.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

namespace platform::ui::internal {

// The representation of i that best fits w's scale factor: the smallest one at least as many
// pixels wide as i's width at that scale, else the widest. Its device scale makes it i's size in
// points. Owned by i and valid while i lives; null for an image without representations.
[[nodiscard]] cairo_surface_t* imageSurface(const uiImage* i, GtkWidget* w);

}  // namespace platform::ui::internal
