// Images: data, not controls, so these cases need neither the toolkit nor a display. The pixels
// appended are read back from the representation a control would draw (image.h), as cairo holds
// them.
#include <cairo.h>
#include <gtest/gtest.h>
#include <panel-platform/ui/image.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::ui::internal::imageSize;
using platform::ui::internal::imageSurface;
using platform::ui::testing::GLibMessages;

// The ARGB32 word of pixel (x, y) of a cairo image surface.
std::uint32_t pixelAt(cairo_surface_t* s, int x, int y) {
  std::uint32_t word = 0;
  const unsigned char* row = cairo_image_surface_get_data(s) +
                             static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  std::memcpy(&word, row + x * 4, sizeof word);
  return word;
}

// Pixels of width x height, every byte of row padding (to `stride`) set to 0xEE, each pixel's four
// bytes R, G, B, A made from its place.
std::vector<unsigned char> pixels(int width, int height, int stride) {
  std::vector<unsigned char> out(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = out.data() + y * stride + x * 4;
      p[0] = static_cast<unsigned char>(0x10 + x);      // R
      p[1] = static_cast<unsigned char>(0x20 + y);      // G
      p[2] = static_cast<unsigned char>(0x30 + x + y);  // B
      p[3] = static_cast<unsigned char>(0xF0 + x);      // A
    }
  }
  return out;
}

TEST(Images, PixelsBecomeCairosWordsRowByRow) {
  struct Case {
    int width, height, stride;
  };
  const Case cases[] = {{3, 2, 12}, {3, 2, 16}, {1, 1, 4}, {5, 4, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
                 std::to_string(c.stride));
    uiImage* image = uiNewImage(c.width, c.height);
    ASSERT_NE(image, nullptr);
    std::vector<unsigned char> in = pixels(c.width, c.height, c.stride);
    uiImageAppend(image, in.data(), c.width, c.height, c.stride);
    std::fill(in.begin(), in.end(), 0);  // the image holds a copy
    cairo_surface_t* s = imageSurface(image, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(cairo_image_surface_get_width(s), c.width);
    EXPECT_EQ(cairo_image_surface_get_height(s), c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint32_t want = std::uint32_t(0xF0 + x) << 24 | std::uint32_t(0x10 + x) << 16 |
                                   std::uint32_t(0x20 + y) << 8 | std::uint32_t(0x30 + x + y);
        EXPECT_EQ(pixelAt(s, x, y), want) << x << "," << y;
      }
    }
    double w = 0, h = 0;
    imageSize(image, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    uiFreeImage(image);
  }
}

TEST(Images, EachScaleGetsTheNarrowestRepresentationWideEnough) {
  uiImage* image = uiNewImage(10, 5);
  EXPECT_EQ(imageSurface(image, 1), nullptr);  // none yet
  // Appended out of order: the choice goes by width, not by place.
  const int widths[] = {20, 10, 40};
  std::vector<unsigned char> in = pixels(40, 20, 160);
  for (int w : widths) uiImageAppend(image, in.data(), w, w / 2, 160);
  struct Case {
    int scale;
    int width;
  };
  const Case cases[] = {{1, 10}, {2, 20}, {3, 40}, {4, 40}, {5, 40}, {0, 10}, {-2, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    cairo_surface_t* s = imageSurface(image, c.scale);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(s), c.width);
    EXPECT_EQ(cairo_image_surface_get_height(s), c.width / 2);
  }
  // A fractional size in points, as libui allows: 2.5 points at scale 2 want 5 pixels.
  uiImage* small = uiNewImage(2.5, 2.5);
  for (int w : {4, 6, 5}) uiImageAppend(small, in.data(), w, w, 160);
  EXPECT_EQ(cairo_image_surface_get_width(imageSurface(small, 2)), 5);
  EXPECT_EQ(cairo_image_surface_get_width(imageSurface(small, 1)), 4);
  uiFreeImage(small);
  uiFreeImage(image);
}

TEST(Images, MisuseIsReportedAndAddsNothing) {
  GLibMessages logged;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [w, h] : std::vector<std::pair<double, double>>{
           {0, 1}, {1, 0}, {-3, 4}, {nan, 1}, {1, nan}, {inf, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(uiNewImage(w, h), nullptr);
    const std::vector<std::string> misuses = logged.takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind("uiNewImage: ", 0), 0u) << misuses[0];
  }
  uiImage* image = uiNewImage(4, 4);
  std::vector<unsigned char> in = pixels(4, 4, 16);
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  const std::vector<Case> cases = {
      {"a NULL image", [&] { uiImageAppend(nullptr, in.data(), 4, 4, 16); }, "uiImageAppend"},
      {"NULL pixels", [&] { uiImageAppend(image, nullptr, 4, 4, 16); }, "uiImageAppend"},
      {"no width", [&] { uiImageAppend(image, in.data(), 0, 4, 16); }, "uiImageAppend"},
      {"a negative height", [&] { uiImageAppend(image, in.data(), 4, -1, 16); }, "uiImageAppend"},
      {"a stride short of the width", [&] { uiImageAppend(image, in.data(), 4, 4, 15); },
       "uiImageAppend"},
      {"a stride that 4 x width overflows",
       [&] { uiImageAppend(image, in.data(), 0x40000000, 1, 16); }, "uiImageAppend"},
      {"wider than cairo draws",
       // Refused before a single pixel is read: the pixels are far fewer than the size says.
       [&] { uiImageAppend(image, in.data(), 40000, 1, 160000); }, "uiImageAppend"},
      {"freeing NULL", [] { uiFreeImage(nullptr); }, "uiFreeImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = logged.takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    EXPECT_EQ(imageSurface(image, 1), nullptr);
  }
  uiFreeImage(image);
  EXPECT_TRUE(logged.takeAll().empty());
}

}  // namespace
