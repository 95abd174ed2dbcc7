// The panel's screenshots as scripts/panel-screenshots takes them for the README (namespaces of
// its own, a private X server; root only, skipped otherwise), into the build tree: every window
// is there, each a drawn window of a plausible size (not blank, not black, with text), and each
// picture is its own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::vector<std::string> kFiles = {
    "panel-main.png", "panel-names.png", "panel-dns-update.png", "panel-resets.png",
    "panel-ssh.png",  "panel-web.png",   "panel-terminal.png",   "panel-debug.png"};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned> pixels;  // 0xRRGGBB, row by row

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

// scripts/panel-screenshots into the build tree, then each picture as a drawn window: one test,
// so that the script runs once for all its checks.
TEST(PanelScreenshots, EveryWindowIsADrawnWindowOfItsOwn) {
  const std::string dir = PANEL_SCREENSHOTS_DIR;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  platform::testing::RunOptions options;
  options.captureStdout = true;
  // LeakSanitizer leaves the toolkit's own caches alone, as in the other tests that draw.
  options.env = {"LSAN_OPTIONS=suppressions=" PANEL_LSAN_TOOLKIT_SUPPRESSIONS};
  options.timeoutMs = 300000;  // a bound for a hung run only: a run takes a few seconds
  const platform::testing::RunResult run = platform::testing::runProcess(
      {PANEL_SCREENSHOTS_SCRIPT, "--program", PANEL_SCREENSHOTS_PROGRAM, dir}, options);
  if (run.exitCode == 77) GTEST_SKIP() << run.stderrText;
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;

  // Every window, said once, in order.
  std::vector<std::string> want;
  for (const std::string& f : kFiles) want.push_back(dir + "/" + f);
  EXPECT_EQ(platform::testing::splitLines(run.stdoutText), want) << run.stderrText;

  // Each a window drawn on the screen: a window's size (the screen is 1280x1024), its background
  // the colour of most of it but not all, some dark text on it, and not the black of a window
  // read back before it was drawn. And no two alike.
  std::set<std::vector<unsigned>> seen;
  for (const std::string& path : want) {
    SCOPED_TRACE(path);
    const Picture pic = load(path);
    ASSERT_FALSE(pic.pixels.empty());
    EXPECT_GE(pic.width, 300);
    EXPECT_LE(pic.width, 1280);
    EXPECT_GE(pic.height, 150);
    EXPECT_LE(pic.height, 1024);
    std::map<unsigned, long> counts;
    long dark = 0;
    for (unsigned p : pic.pixels) {
      ++counts[p];
      if (Picture::luminance(p) < 100) ++dark;
    }
    const long all = static_cast<long>(pic.pixels.size());
    const auto most =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_GT(Picture::luminance(most->first), 150) << "background " << std::hex << most->first;
    EXPECT_LT(most->second * 1000, all * 999) << "one colour nearly everywhere";
    EXPECT_GE(counts.size(), 16u) << "too few colours for text";
    EXPECT_GT(dark * 1000, all) << "no text: " << dark << " dark pixels";
    EXPECT_LT(counts[0] * 20, all) << "mostly black";
    EXPECT_TRUE(seen.insert(pic.pixels).second) << "the same picture as another";
  }
}

}  // namespace
