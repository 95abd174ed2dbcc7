// The terminal launcher with the real xterm, under a private X server (scripts/with-display):
// the window appears running the command asked for, in the home directory, and when it is
// closed the child is reaped and its end logged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/panel_testing.h"
#include "panel/terminal.h"

namespace panel::terminal {
namespace {

using testing::LogRecorder;
using testing::runLoopUntil;
using testing::runPeer;
using testing::TempDir;

// The windows xdotool finds by name (their ids).
std::vector<std::string> windowsNamed(const std::string& name) {
  return platform::testing::splitLines(runPeer({"xdotool", "search", "--name", name}).out);
}

TEST(Xterm, OpensInTheHomeDirectoryRunningTheCommandAndIsReapedWhenClosed) {
  const std::string home = testing::testHome();
  if (access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
  TempDir bin;
  // A command whose name is the window's title, unique to this run.
  const std::string probe = "panel-xterm-probe-" + std::to_string(getpid());
  testing::writeFile(bin.file(probe), "#!/bin/sh\nexec sleep 300\n", 0755);
  setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
  setenv("TERMINAL", "xterm", 1);
  LogRecorder& log = LogRecorder::installed();
  log.clear();

  bool ended = false;
  Exit exit;
  Outcome<Started> t = openTerminal({probe}, [&](const Exit& e) {
    ended = true;
    exit = e;
  });
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->terminal.path, "/usr/bin/xterm");
  EXPECT_EQ(t->argv, (std::vector<std::string>{"/usr/bin/xterm", "-e", probe}));

  // Asks X at most every 100 ms while the main loop turns.
  std::vector<std::string> windows;
  auto lastAsked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(runLoopUntil([&] {
    if (ended) return true;
    if (std::chrono::steady_clock::now() - lastAsked < std::chrono::milliseconds(100)) {
      return false;
    }
    lastAsked = std::chrono::steady_clock::now();
    windows = windowsNamed(probe);
    return !windows.empty();
  }));
  ASSERT_FALSE(ended) << "xterm ended early: " << exit.text;
  ASSERT_EQ(windows.size(), 1u);

  char cwd[4096] = {};
  const std::string link = "/proc/" + std::to_string(t->pid) + "/cwd";
  ASSERT_GT(readlink(link.c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), home);

  // Closed from the X side, as a window manager's close of last resort does: the server drops
  // xterm's connection, and xterm ends.
  ASSERT_TRUE(runPeer({"xdotool", "windowkill", windows[0]}).ok);
  ASSERT_TRUE(runLoopUntil([&] { return ended; }));
  EXPECT_TRUE(windowsNamed(probe).empty());
  const std::vector<testing::LoggedEntry> exits = log.withMessage("terminal exited");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].field("status"), exit.text);
  EXPECT_EQ(exits[0].field("pid"), std::to_string(t->pid));
  EXPECT_EQ(log.count("opened a terminal"), 1u);
}

}  // namespace
}  // namespace panel::terminal
