// gui-tour as a person runs it: the built program under a real X server, asked for a screenshot.
// The picture is checked by regions and colours, not pixel for pixel: it is not blank, the tab
// strip runs along its top with a label per tab, and the page below it holds controls.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned> pixels;  // 0xRRGGBB, row by row

  unsigned at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  static int luminance(unsigned p) {
    return static_cast<int>(
        (((p >> 16) & 0xff) * 299 + ((p >> 8) & 0xff) * 587 + (p & 0xff) * 114) / 1000);
  }
};

Picture load(const std::string& path) {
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
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      pic.pixels.push_back(static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 |
                           p[2]);
    }
  }
  g_object_unref(pb);
  return pic;
}

// Runs gui-tour with the given arguments; its exit status and what it wrote on standard error.
struct TourRun {
  int status = -1;
  std::string err;
};
TourRun runTour(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {GUI_TOUR_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::testing::RunResult result =
      platform::testing::runProcess(argv, platform::testing::StderrMode::Pipe, {}, 60000);
  return TourRun{result.exitCode, result.stderrText};
}

std::string tempPath(const char* name) {
  char dir[] = "/tmp/gui-tour-test.XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::string("/tmp/") + name;
  return std::string(dir) + "/" + name;
}

// Dark pixels (text) of row band [y0, y1), grouped into runs along x that are at least `gap`
// pixels apart: one run per word or label.
int darkClusters(const Picture& pic, int y0, int y1, int gap) {
  std::vector<bool> dark(static_cast<size_t>(pic.width), false);
  for (int y = y0; y < y1 && y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x)
      if (Picture::luminance(pic.at(x, y)) < 100) dark[static_cast<size_t>(x)] = true;
  int clusters = 0;
  int lastDark = -gap - 1;
  for (int x = 0; x < pic.width; ++x) {
    if (!dark[static_cast<size_t>(x)]) continue;
    if (x - lastDark > gap) ++clusters;
    lastDark = x;
  }
  return clusters;
}

TEST(GuiTour, ScreenshotShowsTheTabStripAndControls) {
  const std::string path = tempPath("tour.png");
  const TourRun run = runTour({"--screenshot", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // GTK's own warnings would come through the structured logger; a tour that draws cleanly has
  // none.
  EXPECT_EQ(run.err.find("level=warning"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("level=error"), std::string::npos) << run.err;

  const Picture pic = load(path);
  ASSERT_GE(pic.width, 400);
  ASSERT_GE(pic.height, 300);

  // Not blank: many colours, and no single one covers nearly everything.
  std::set<unsigned> colours(pic.pixels.begin(), pic.pixels.end());
  EXPECT_GE(colours.size(), 16u);
  // Every part of the window was on the screen and drawn: a window taller or wider than the
  // screen reads back black where it is off the screen.
  const auto black = std::count(pic.pixels.begin(), pic.pixels.end(), 0u);
  EXPECT_LT(black * 20, static_cast<long>(pic.pixels.size())) << "mostly black: " << black;
  EXPECT_LE(pic.width, 1280);
  EXPECT_LE(pic.height, 1024);

  // The tab strip: the top rows hold the labels of several tabs side by side.
  int stripClusters = 0;
  for (int y0 = 0; y0 < 60 && stripClusters < 4; y0 += 4)
    stripClusters = std::max(stripClusters, darkClusters(pic, y0, y0 + 16, 12));
  EXPECT_GE(stripClusters, 4) << "no row of tab labels along the top";

  // The page: below the strip, controls with text of their own.
  EXPECT_GE(darkClusters(pic, 60, pic.height, 12), 1) << "nothing drawn below the tab strip";
}

// gui-tour asks for GTK's own messages as structured entries: a module GTK cannot load (a
// Gtk-Message while it starts) comes out as a structured line of the default logger.
TEST(GuiTour, WritesGtksOwnMessagesThroughTheStructuredLogger) {
  const std::string path = tempPath("tour.png");
  const platform::testing::RunResult run = platform::testing::runProcess(
      {GUI_TOUR_PATH, "--screenshot", path}, platform::testing::StderrMode::Pipe,
      {"GTK_MODULES=panel-no-such-module"}, 60000);
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  bool found = false;
  for (const std::string& line : platform::testing::splitLines(run.stderrText)) {
    if (line.find("panel-no-such-module") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(line.rfind("time=", 0), 0u) << "GLib's own line, not the logger's: " << line;
    EXPECT_NE(line.find(" glib_domain=Gtk"), std::string::npos) << line;
  }
  EXPECT_TRUE(found) << "GTK said nothing of the module it could not load:\n" << run.stderrText;
}

TEST(GuiTour, RefusesAnUnknownArgumentAndAMissingFile) {
  const TourRun bad = runTour({"--bogus"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.err.find("usage: gui-tour"), std::string::npos) << bad.err;

  const TourRun missing = runTour({"--screenshot"});
  EXPECT_EQ(missing.status, 2) << missing.err;

  const TourRun unwritable = runTour({"--screenshot", "/nonexistent-dir/tour.png"});
  EXPECT_EQ(unwritable.status, 1) << unwritable.err;
  EXPECT_NE(unwritable.err.find("/nonexistent-dir/tour.png"), std::string::npos) << unwritable.err;
}

}  // namespace
