// The panel's screenshots as scripts/panel-screenshots takes them for the README (namespaces of
// its own, a private X server; root only, skipped otherwise), into the build tree: every window
// is there, each a drawn window of a plausible size (not blank, not black, with text), and each
// picture is its own.
#include <gtest/gtest.h>
#include <panel-platform/ui/testing/picture.h>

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

using platform::ui::testing::loadPicture;
using platform::ui::testing::Picture;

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
    const Picture pic = loadPicture(path);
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
