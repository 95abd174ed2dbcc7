/*
 * Decodes an image file through gdk-pixbuf and repacks it as one 0xRRGGBB value per pixel, leaving
 * out alpha and row padding.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <panel-platform/ui/testing/picture.h>

namespace platform::ui::testing {

Picture loadPicture(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
  Picture pic;
  if (pb == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return pic;
  }
  pic.width = gdk_pixbuf_get_width(pb);
  pic.height = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* data = gdk_pixbuf_read_pixels(pb);
  pic.pixels.reserve(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height));
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      // Rows may be padded, so y steps by stride: 3 pixels of 3 channels with stride 12 put (2, 1)
      // at byte 12 + 6 = 18.
      const guchar* p = data + y * stride + x * channels;
      pic.pixels.push_back(static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 |
                           p[2]);
    }
  }
  // data points into pb's own memory, so pb must outlive the copying loop.
  g_object_unref(pb);
  return pic;
}

}  // namespace platform::ui::testing
