// A PNG read back for a test's checks of what was drawn (a screenshot of a window, say).
//
//   const Picture pic = loadPicture(path);       // a failure of the case where it cannot be read
//   EXPECT_GE(pic.width, 400);
//   EXPECT_LT(Picture::luminance(pic.at(0, 0)), 64);  // dark in the corner
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui::testing {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned> pixels;  // 0xRRGGBB, row by row

  [[nodiscard]] unsigned at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y * width + x)];
  }
  // Perceived brightness, 0 to 255 (ITU-R BT.601's weights).
  static int luminance(unsigned p) {
    return static_cast<int>(
        (((p >> 16) & 0xff) * 299 + ((p >> 8) & 0xff) * 587 + (p & 0xff) * 114) / 1000);
  }
};

// The picture in the file at `path` (any format gdk-pixbuf reads); an empty one, and a failure of
// the running case, where it cannot be read.
Picture loadPicture(const std::string& path);

}  // namespace platform::ui::testing
