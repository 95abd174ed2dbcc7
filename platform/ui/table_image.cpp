// Images: a size in points and representations of it in pixels, each kept as a cairo image
// surface (CAIRO_FORMAT_ARGB32: premultiplied, one native-endian 32-bit word per pixel), so that
// a table draws them as they are. A surface's device scale is its pixels per point, so GTK draws
// every representation at the image's size.
#include <cairo.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/table_image.h>
#include <panel-platform/ui/ui.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace ui = platform::ui::internal;

// Each surface here was checked and filled by uiImageAppend, so readers need not test its status
// again. The order is that of the appends, and width and height are positive because uiNewImage
// refuses anything else.
struct uiImage {
  double width;
  double height;
  std::vector<cairo_surface_t*> representations;  // each owned: one reference
};

namespace platform::ui::internal {

// One pass keeps two candidates: the narrowest surface that is wide enough and the widest of all.
// For a 16 point image at scale 2, wanted is 32: of widths 16, 32 and 48 the 32 wins, while a lone
// 16 comes back as the widest. Between equal widths the first appended stays.
cairo_surface_t* imageSurface(const uiImage* i, GtkWidget* w) {
  if (i == nullptr || i->representations.empty()) return nullptr;
  const int scale = w != nullptr ? gtk_widget_get_scale_factor(w) : 1;
  const double wanted = std::ceil(i->width * scale);
  cairo_surface_t* best = nullptr;
  cairo_surface_t* widest = nullptr;
  for (cairo_surface_t* s : i->representations) {
    const int pw = cairo_image_surface_get_width(s);
    if (widest == nullptr || pw > cairo_image_surface_get_width(widest)) widest = s;
    if (pw >= wanted && (best == nullptr || pw < cairo_image_surface_get_width(best))) best = s;
  }
  return best != nullptr ? best : widest;
}

}  // namespace platform::ui::internal

extern "C" {

uiImage* uiNewImage(double width, double height) {
  // Written as a negated comparison so that NaN is refused too; uiImageAppend later divides by
  // both numbers.
  if (!(width > 0) || !(height > 0)) {
    ui::misuse("uiNewImage", "the size must be positive");
    return nullptr;
  }
  auto* i = new (std::nothrow) uiImage{width, height, {}};
  if (i == nullptr) ui::misuse("uiNewImage", "out of memory");
  return i;
}

void uiFreeImage(uiImage* i) {
  if (i == nullptr) return;
  for (cairo_surface_t* s : i->representations) cairo_surface_destroy(s);
  delete i;
}

void uiImageAppend(uiImage* i, void* pixels, int pixelWidth, int pixelHeight, int byteStride) {
  constexpr const char* kFunction = "uiImageAppend";
  if (i == nullptr) {
    ui::misuse(kFunction, "NULL image");
    return;
  }
  if (pixels == nullptr) {
    ui::misuse(kFunction, "NULL pixels");
    return;
  }
  // Dividing the stride avoids the overflow that pixelWidth * 4 could have. For 3 pixels a stride
  // of 12 passes (12 / 4 = 3) and 11 is refused (11 / 4 = 2); a negative stride fails as well.
  if (pixelWidth <= 0 || pixelHeight <= 0 || byteStride / 4 < pixelWidth) {
    ui::misuse(kFunction, "the size must be positive and each row at least 4 bytes a pixel");
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  // cairo reports failure through an error surface, not a null pointer, hence the status check.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    ui::misuse(kFunction, "no memory for the pixels");
    return;
  }
  cairo_surface_flush(s);
  unsigned char* to = cairo_image_surface_get_data(s);
  const int toStride = cairo_image_surface_get_stride(s);
  const auto* from = static_cast<const unsigned char*>(pixels);
  for (int y = 0; y < pixelHeight; ++y) {
    const unsigned char* in = from + static_cast<std::ptrdiff_t>(y) * byteStride;
    unsigned char* out = to + static_cast<std::ptrdiff_t>(y) * toStride;
    for (int x = 0; x < pixelWidth; ++x, in += 4, out += 4) {
      // Input bytes are R, G, B, A, and 10 20 30 FF (hex) becomes the word FF102030. Nothing is
      // multiplied by alpha, so the caller's colours must already be premultiplied. Building a
      // word and copying it leaves the byte order to the machine.
      const std::uint32_t argb = std::uint32_t{in[3]} << 24 | std::uint32_t{in[0]} << 16 |
                                 std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]};
      std::memcpy(out, &argb, sizeof argb);
    }
  }
  cairo_surface_mark_dirty(s);
  // 32 pixels over 16 points gives a scale of 2; the axes are computed apart, so they may differ.
  cairo_surface_set_device_scale(s, pixelWidth / i->width, pixelHeight / i->height);
  try {
    i->representations.push_back(s);
  } catch (const std::bad_alloc&) {
    // The list did not take the surface, so its one reference is dropped here. The exception must
    // not leave a C function.
    cairo_surface_destroy(s);
    ui::misuse(kFunction, "out of memory");
  }
}

}  // extern "C"
