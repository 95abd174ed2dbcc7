// gui-tour as a person runs it: the built program under a real X server, asked for a screenshot
// or driven with the keyboard alone (xdotool). The picture is checked by regions and colours,
// not pixel for pixel: it is not blank, the tab strip runs along its top with a label per tab,
// the page below it holds controls, the window keeps the size it was given, and the drawing
// area's text reads on a light and a dark theme alike (its contrast, as WCAG measures it).
#include <gtest/gtest.h>
#include <panel-platform/ui/testing/picture.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using platform::ui::testing::loadPicture;
using platform::ui::testing::Picture;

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

  const Picture pic = loadPicture(path);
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

// Every page draws cleanly when it is the one shown (--page), each its own picture: the new
// controls' pages among them, the 10,000-row table too. A page no tab reads is refused.
TEST(GuiTour, EveryPageDrawsWithoutAWarning) {
  std::set<std::vector<unsigned>> pictures;
  const char* const pages[] = {"Everything", "Buttons", "Text",  "Choosers", "Layout",
                               "Selections", "Notes",   "Table", "Debug"};
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const std::string path = tempPath("page.png");
    const TourRun run = runTour({"--page", page, "--screenshot", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("level=warning"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("level=error"), std::string::npos) << run.err;
    EXPECT_TRUE(pictures.insert(loadPicture(path).pixels).second)
        << "the same picture as another page";
  }
  const TourRun none = runTour({"--page", "Nowhere"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("gui-tour: no page \"Nowhere\""), std::string::npos) << none.err;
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

// The window keeps the size it was given (its minimum is no more, since its pages scroll), at
// the tour's own size, at another, and on a screen of twice the pixels per point (GDK_SCALE=2,
// on a private server of 1920x1200, where the window is 720x480 points, 1440x960 pixels). The
// size is the content's: the menubar comes on top of it, the same few points at every size.
TEST(GuiTour, TheWindowKeepsTheSizeItWasGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool doubleScale;
    int width;  // of the picture, in pixels
    int height;
  };
  const Case cases[] = {
      {"the tour's own size", {}, false, 720, 480},
      {"800x600", {"--size", "800x600"}, false, 800, 600},
      {"a doubled scale", {}, true, 1440, 960},
  };
  int menubarHeight = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("size.png");
    std::vector<std::string> argv;
    std::vector<std::string> env;
    if (c.doubleScale) {
      // A server of its own, big enough for the doubled window.
      argv = {WITH_DISPLAY_PATH};
      env = {"GDK_SCALE=2", "WITH_DISPLAY_SCREEN=1920x1200x24"};
    }
    argv.push_back(GUI_TOUR_PATH);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--screenshot", path});
    const platform::testing::RunResult run =
        platform::testing::runProcess(argv, platform::testing::StderrMode::Pipe, env, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Picture pic = loadPicture(path);
    EXPECT_EQ(pic.width, c.width);
    const int menubar = pic.height - c.height;
    const int scale = c.doubleScale ? 2 : 1;
    EXPECT_GT(menubar, 10 * scale) << "no menubar above the content";
    EXPECT_LT(menubar, 40 * scale) << "the window's minimum is taller than its size";
    if (menubarHeight == 0 && !c.doubleScale) menubarHeight = menubar;
    if (!c.doubleScale) {
      EXPECT_EQ(menubar, menubarHeight) << "the content did not keep its size";
    }
  }
}

// WCAG's relative luminance of an sRGB colour, and the contrast ratio of two.
double relativeLuminance(unsigned p) {
  const auto linear = [](unsigned c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((p >> 16) & 0xff) + 0.7152 * linear((p >> 8) & 0xff) +
         0.0722 * linear(p & 0xff);
}
double contrastRatio(unsigned a, unsigned b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
bool reddish(unsigned p) {
  const int r = static_cast<int>((p >> 16) & 0xff);
  const int g = static_cast<int>((p >> 8) & 0xff);
  const int b = static_cast<int>(p & 0xff);
  return r > 120 && r - g > 70 && r - b > 70;
}

// What the drawing area's line of text shows: the background it stands on and the contrast of
// its plain (not red) text against it. The line is found by its one red word.
struct TextLine {
  bool found = false;
  unsigned background = 0;
  double contrast = 0;
};
TextLine areaText(const Picture& pic) {
  TextLine line;
  int top = pic.height;
  int bottom = -1;
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      if (!reddish(pic.at(x, y))) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (bottom < 0) return line;
  line.found = true;
  // The band of the line, a little taller than the red word's ink, inside the page's frame.
  top = std::max(0, top - 3);
  bottom = std::min(pic.height - 1, bottom + 3);
  std::map<unsigned, int> counts;
  for (int y = top; y <= bottom; ++y)
    for (int x = 20; x < pic.width - 20; ++x) ++counts[pic.at(x, y)];
  line.background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  // The text's colour is that of its glyphs' cores: the strongest contrast among the pixels
  // that are neither background nor red (a high percentile, not the one extreme pixel).
  std::vector<double> ink;
  for (int y = top; y <= bottom; ++y) {
    for (int x = 20; x < pic.width - 20; ++x) {
      const unsigned p = pic.at(x, y);
      if (p == line.background || reddish(p)) continue;
      ink.push_back(contrastRatio(p, line.background));
    }
  }
  if (ink.size() < 50) return line;
  std::sort(ink.begin(), ink.end());
  line.contrast = ink[ink.size() * 95 / 100];
  return line;
}

// Text drawn into the drawing area without a colour of its own reads on the theme's background:
// dark on the default theme, light on Adwaita's dark one (it was black on dark grey, 1.5:1).
TEST(GuiTour, TheAreasTextReadsOnLightAndDarkThemes) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool dark;
  };
  const Case cases[] = {
      {"the default theme", {}, false},
      {"Adwaita's dark theme", {"GTK_THEME=Adwaita:dark"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("theme.png");
    // Tall enough that the demonstration page shows its area without scrolling.
    const platform::testing::RunResult run =
        platform::testing::runProcess({GUI_TOUR_PATH, "--size", "800x600", "--screenshot", path},
                                      platform::testing::StderrMode::Pipe, c.env, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Picture pic = loadPicture(path);
    const TextLine line = areaText(pic);
    ASSERT_TRUE(line.found) << "no red word: the area's text is not on the screen";
    const double background = relativeLuminance(line.background);
    if (c.dark) {
      EXPECT_LT(background, 0.2) << "the dark theme was not used";
    } else {
      EXPECT_GT(background, 0.6);
    }
    EXPECT_GE(line.contrast, 4.5) << "the text hardly shows on its background";
  }
}

// The tour with the keyboard alone, as a person without a pointer uses it: Ctrl+PageDown turns
// to the Buttons page at once (the window opens with a control focused), Alt+A clicks Apply,
// Alt+T shows the Text page, Tab reaches the host name, the typing is logged once it is done
// (not once a key), and Ctrl+W closes the window, which ends the tour.
TEST(GuiTour, TheKeyboardAloneDrivesTheTour) {
  const std::string typed = "MyHost.Example";
  const std::string script =
      "\"$0\" & tour=$!\n"
      "w=$(xdotool search --sync --onlyvisible --name '^GUI tour$' | head -n 1)\n"
      "xdotool windowfocus --sync \"$w\"\n"
      "xdotool key --delay 80 ctrl+Next alt+a alt+t Tab\n"
      "xdotool type --delay 40 \"$1\"\n"
      "xdotool key ctrl+w\n"
      "wait $tour\n";
  const platform::testing::RunResult run = platform::testing::runProcess(
      {"sh", "-c", script, GUI_TOUR_PATH, typed}, platform::testing::StderrMode::Pipe, {}, 60000);
  ASSERT_EQ(run.exitCode, 0) << run.stderrText;
  std::vector<std::string> edits;
  bool applied = false;
  for (const std::string& line : platform::testing::splitLines(run.stderrText)) {
    if (line.find("msg=\"host changed\"") != std::string::npos) edits.push_back(line);
    if (line.find("msg=clicked") != std::string::npos &&
        line.find("text=_Apply") != std::string::npos) {
      applied = true;
    }
  }
  ASSERT_FALSE(edits.empty()) << "the typing never reached the host name:\n" << run.stderrText;
  EXPECT_NE(edits.back().find("last=myhost.example"), std::string::npos) << edits.back();
  // Logged when the typing pauses: once here, a few times at most where the machine is slow
  // enough to pause it, never once a key.
  EXPECT_LE(edits.size() * 3, typed.size()) << run.stderrText;
  EXPECT_TRUE(applied) << "Ctrl+PageDown, Alt+A did not click Apply:\n" << run.stderrText;
}

}  // namespace
