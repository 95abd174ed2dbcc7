// Images: a size in points and the pixel representations appended to it, each a cairo image
// surface. ui.h's pixels are bytes R, G, B, A, premultiplied; cairo's ARGB32 is a native-endian
// 32-bit word A:R:G:B, premultiplied too, so each pixel is only rearranged.
#include <cairo.h>
#include <glib.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/image.h>
#include <panel-platform/ui/ui.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ui = platform::ui::internal;

struct uiImage {
  double width;
  double height;
  GPtrArray* representations;  // cairo_surface_t*, in the order appended (owned)
};

namespace platform::ui::internal {

cairo_surface_t* imageSurface(const uiImage* image, int scale) {
  if (image == nullptr || image->representations->len == 0) return nullptr;
  const double wanted = image->width * (scale > 0 ? scale : 1);
  cairo_surface_t* fitting = nullptr;  // the narrowest at least `wanted` wide
  cairo_surface_t* widest = nullptr;
  for (guint i = 0; i < image->representations->len; ++i) {
    auto* s = static_cast<cairo_surface_t*>(g_ptr_array_index(image->representations, i));
    const int w = cairo_image_surface_get_width(s);
    if (widest == nullptr || w > cairo_image_surface_get_width(widest)) widest = s;
    if (w >= wanted && (fitting == nullptr || w < cairo_image_surface_get_width(fitting)))
      fitting = s;
  }
  return fitting != nullptr ? fitting : widest;
}

void imageSize(const uiImage* image, double* width, double* height) {
  if (width != nullptr) *width = image != nullptr ? image->width : 0;
  if (height != nullptr) *height = image != nullptr ? image->height : 0;
}

}  // namespace platform::ui::internal

extern "C" {

uiImage* uiNewImage(double width, double height) {
  // Also false for NaN.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
    ui::misuse("uiNewImage", "the size must be positive");
    return nullptr;
  }
  auto* image = g_new0(uiImage, 1);
  image->width = width;
  image->height = height;
  image->representations = g_ptr_array_new_with_free_func(
      [](gpointer s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
  return image;
}

void uiFreeImage(uiImage* i) {
  if (i == nullptr) {
    ui::misuse("uiFreeImage", "NULL image");
    return;
  }
  g_ptr_array_free(i->representations, TRUE);
  g_free(i);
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
  if (pixelWidth < 1 || pixelHeight < 1) {
    ui::misuse(kFunction, "the size in pixels must be positive");
    return;
  }
  if (std::int64_t{byteStride} < std::int64_t{pixelWidth} * 4) {
    ui::misuse(kFunction, "byteStride is less than 4 bytes a pixel");
    return;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Beyond cairo's largest image (32767 pixels a side), or out of memory.
    ui::misuse(kFunction, cairo_status_to_string(cairo_surface_status(s)));
    cairo_surface_destroy(s);
    return;
  }
  cairo_surface_flush(s);
  unsigned char* to = cairo_image_surface_get_data(s);
  const int toStride = cairo_image_surface_get_stride(s);
  const auto* from = static_cast<const unsigned char*>(pixels);
  for (int y = 0; y < pixelHeight; ++y) {
    const unsigned char* in = from + static_cast<std::ptrdiff_t>(y) * byteStride;
    unsigned char* out = to + static_cast<std::ptrdiff_t>(y) * toStride;
    for (int x = 0; x < pixelWidth; ++x) {
      const unsigned char* p = in + x * 4;
      const std::uint32_t argb = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                                 std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
      std::memcpy(out + x * 4, &argb, sizeof argb);
    }
  }
  cairo_surface_mark_dirty(s);
  // Drawn as it is (a table's image cell), the representation is the image's size in points.
  cairo_surface_set_device_scale(s, pixelWidth / i->width, pixelHeight / i->height);
  g_ptr_array_add(i->representations, s);
}

}  // extern "C"
