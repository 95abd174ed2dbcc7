// Images as the controls that show them use them. Internal to libpanel-platform-ui: not
// installed, and no user of ui.h sees it.
//
//   cairo_surface_t* s = imageSurface(image, gtk_widget_get_scale_factor(widget));
//   double w, h;
//   imageSize(image, &w, &h);   // draw s scaled to w x h points
//
// An image's representations are cairo image surfaces (CAIRO_FORMAT_ARGB32, premultiplied),
// owned by the image: valid until uiFreeImage. Each one's device scale makes it the image's size
// in points where it is drawn as it is (GtkCellRendererPixbuf's "surface"). Like the image, used
// from one thread at a time.
#pragma once

#include <cairo.h>
#include <panel-platform/ui/ui.h>

namespace platform::ui::internal {

// The representation of image that suits a screen of `scale` device pixels per point (GTK's
// scale factor): the narrowest at least as wide as the image's width times scale, else the
// widest. Null when the image has none. Not a new reference.
[[nodiscard]] cairo_surface_t* imageSurface(const uiImage* image, int scale);

// The image's size in points, as uiNewImage was given it.
void imageSize(const uiImage* image, double* width, double* height);

}  // namespace platform::ui::internal
