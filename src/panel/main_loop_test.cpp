// The panel keeps taking input while its slow work is pending: a name lookup whose name server
// never answers, and a terminal that takes its time to start. The App runs beside a private X
// server, in network and mount namespaces of the test's own (root only, skipped otherwise): a
// resolv.conf on /etc/resolv.conf that points at a UDP socket of the test's that reads the
// query and never answers, and $TERMINAL a stand-in that sleeps before it would open anything.
// While both are pending, real X key presses open a task window from the main window.
//
// The task windows do not drive the back ends yet, so the test starts them itself, as the Names
// and Terminal windows will (names::resolveName, terminal::openTerminal).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/gui.h"
#include "gui/node.h"
#include "panel/app.h"
#include "panel/names.h"
#include "panel/panel_testing.h"
#include "panel/private_network_testing.h"
#include "panel/terminal.h"
#include "panel/window_handles.h"
#include "test_support.h"

namespace panel {
namespace {

using namespace platform::ui::testing;

using testing::PrivateNetwork;

// Whether a query has come to the silent server (read, and not answered).
bool queryArrived(int server) {
  unsigned char q[512];
  return recv(server, q, sizeof q, 0) > 0;
}

TEST(MainLoop, TakesInputWhileALookupAndATerminalArePending) {
  PrivateNetwork* network = PrivateNetwork::get("127.0.0.1 localhost\n");
  if (network == nullptr) GTEST_SKIP() << "needs root and private mount and network namespaces";
  // The resolver waits as long as it may: the lookup is still pending when the test ends.
  network->useServer(PrivateNetwork::Server::Silent, "options timeout:30 attempts:2");
  (void)platform::testing::stderrLinesOf([] { gui::init(); });
  ASSERT_EQ(gui::StartToolkit(), "");
  testing::testHome();

  App app(HostState{}, "");
  ASSERT_NE(app.mainWindow(), nullptr);
  GtkWidget* main = widgetOf(app.mainWindow()->node()->uiWindow);
  ASSERT_TRUE(waitShown(main));

  bool answered = false;
  CallHandle lookup =
      names::resolveName("slow.example.test", [&](Outcome<names::Addresses>) { answered = true; });
  bool asked = false;
  ASSERT_TRUE(runUntil([&] { return asked = asked || queryArrived(network->silentSocket()); }))
      << "the lookup never asked the name server";

  const std::string started = network->file("terminal-started");
  const std::string stand_in = network->file("slow-terminal");
  testing::writeFile(stand_in, "#!/bin/sh\n: > '" + started + "'\nexec sleep 120\n", 0755);
  setenv("TERMINAL", stand_in.c_str(), 1);
  bool exited = false;
  Outcome<terminal::Started> t =
      terminal::openTerminal({}, [&](const terminal::Exit&) { exited = true; });
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(started); }));

  // Both pending: the main window's mnemonic, pressed on the keyboard, opens Names.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(Xdotool().focus(main).run());
  ASSERT_TRUE(runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(main)) != 0; }));
  ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "alt+n"}).run());
  ASSERT_TRUE(runUntil([&] { return app.tasks().window("Names") != nullptr; }));
  // And the Names window takes its own keys: Escape closes it.
  GtkWidget* names = widgetOf(app.tasks().window("Names")->uiWindow);
  ASSERT_TRUE(waitShown(names));
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(Xdotool().focus(names).then({"key", "--clearmodifiers", "Escape"}).run());
  ASSERT_TRUE(runUntil([&] { return app.tasks().window("Names") == nullptr; }));

  EXPECT_FALSE(answered) << "the lookup ended before the input: it did not wait for the server";
  EXPECT_EQ(names::internal::liveLookups(), 1u) << "the lookup is not pending any more";
  EXPECT_FALSE(exited) << "the terminal ended before the input";
  kill(t->pid, SIGKILL);
  ASSERT_TRUE(runUntil([&] { return exited; }));
  lookup = CallHandle();
  app.end();
}

}  // namespace
}  // namespace panel
