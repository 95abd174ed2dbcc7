// The Names window under the toolkit, with real input, against the C library's resolver in a
// network and mount namespace of the test's own (root only; skipped otherwise): a hosts file of
// the test's own whose answers must be `getent ahosts`'s, a name server that says "no such name",
// and one that never answers. The resolver's configuration it shows needs no root.
#include "panel/names_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui.h"
#include "gui/node.h"
#include "panel/names.h"
#include "panel/panel_testing.h"
#include "panel/private_network_testing.h"
#include "panel/task_window_testing.h"
#include "panel/window_handles.h"
#include "test_support.h"

namespace panel {
namespace {

using gui::Node;
using platform::ui::testing::runUntil;
using platform::ui::testing::typeInto;
using platform::ui::testing::waitShown;
using platform::ui::testing::widgetOf;
using platform::ui::testing::Xdotool;
using testing::LogRecorder;
using testing::Rows;
using testing::shownRows;
using testing::TempDir;
using testing::writeFile;
using Strings = std::vector<std::string>;

constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "::1 localhost ip6-localhost\n"
    "192.0.2.10 both.test\n"
    "2001:db8::10 both.test\n"
    "192.0.2.12 many.test\n"
    "192.0.2.13 many.test\n"
    "2001:db8::12 many.test\n"
    "192.0.2.14 canon.test alias.test\n";

using testing::PrivateNetwork;
// Each lookup gives up on a silent server at once.
constexpr const char* kQuickOptions = "options timeout:1 attempts:1";

// `getent ahosts NAME`'s addresses, each once, in its order.
Strings getentAddresses(const std::string& name) {
  Strings out;
  const testing::Peer p = testing::runPeer({"getent", "ahosts", name}, {"LC_ALL=C.UTF-8"});
  for (const std::string& line : platform::testing::splitLines(p.out)) {
    const std::string a = line.substr(0, line.find(' '));
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

class NamesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_ = PrivateNetwork::get(kHosts);  // before the toolkit's threads
    // Each case starts with the server that says "no such name".
    if (network_ != nullptr) network_->useServer(PrivateNetwork::Server::NoSuchName, kQuickOptions);
    static const bool ready = [] {
      (void)platform::testing::stderrLinesOf([] { gui::init(); });
      return true;
    }();
    (void)ready;
    ASSERT_EQ(gui::StartToolkit(), "");
    log_.clear();
  }
  void TearDown() override {
    for (Node* w : windows_) closeNow(w);
  }
  NamesWindow* open(NamesWindow::Options options = {}) {
    Node* w = gui::Root()->Window("Names");
    windows_.push_back(w);
    NamesWindow* names = NamesWindow::build(w, std::move(options));
    GtkWidget* widget = widgetOf(w->uiWindow);
    if (names == nullptr || !waitShown(widget)) return nullptr;
    raise(w);
    gdk_display_sync(gdk_display_get_default());
    if (!Xdotool().focus(widget).run() ||
        !runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(widget)) != 0; })) {
      return nullptr;
    }
    return names;
  }
  static GtkWidget* entryOf(NamesWindow* n) { return widgetOf(n->query()->N->uiControl); }
  // Types `text` into the emptied entry, then presses `key`.
  static bool ask(NamesWindow* n, const std::string& text, const char* key = "Return") {
    return n->query()->N->SetText("") == std::error_code() && typeInto(entryOf(n), text) &&
           Xdotool().then({"key", "--clearmodifiers", key}).run();
  }

  PrivateNetwork* network_ = nullptr;
  LogRecorder& log_ = LogRecorder::installed();
  std::vector<Node*> windows_;
};

#define NEED_PRIVATE_NETWORK()                                                           \
  if (network_ == nullptr) {                                                             \
    GTEST_SKIP() << "needs root and private mount and network namespaces (unshare -mn)"; \
  }

// Names in the hosts file, typed and looked up with Enter or Alt+L: the table lists getent's
// addresses in getent's order, the status says how many (and the canonical name of an alias); an
// address typed is looked up to its name.
TEST_F(NamesWindowTest, NamesAndAddressesAreAnsweredAsGetentAnswers) {
  NEED_PRIVATE_NETWORK();
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  NamesWindow* names = open();
  ASSERT_NE(names, nullptr);
  struct Case {
    std::string name;
    std::string shownName;
    std::string status;
    const char* key;
  } cases[] = {
      {"many.test", "many.test", "many.test: 3 addresses", "Return"},
      {"both.test", "both.test", "both.test: 2 addresses", "alt+l"},
      {"alias.test", "canon.test", "alias.test: 1 address (canonical name canon.test)", "Return"},
      {"localhost", "localhost", "", "Return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows want;
    for (const std::string& a : getentAddresses(c.name)) want.push_back({a, c.shownName});
    ASSERT_FALSE(want.empty());
    log_.clear();
    ASSERT_TRUE(ask(names, c.name, c.key));
    ASSERT_TRUE(runUntil([&] { return log_.count("name resolved") == 1 && !names->busy(); }));
    EXPECT_EQ(shownRows(names->results()), want);
    if (!c.status.empty()) {
      EXPECT_EQ(names->status()->GetText(), c.status);
    }
  }

  ASSERT_TRUE(ask(names, "192.0.2.14"));
  ASSERT_TRUE(runUntil([&] { return log_.count("address resolved") == 1 && !names->busy(); }));
  EXPECT_EQ(shownRows(names->results()), (Rows{{"192.0.2.14", "canon.test"}}));
  EXPECT_EQ(names->status()->GetText(), "192.0.2.14 is canon.test");
  // The configuration in use: the namespace's resolv.conf.
  EXPECT_EQ(names->nameServers()->GetText(), "127.0.0.54");
}

// An unknown name is said in words, and logged once; a silent server's timeout is said in words
// too, and meanwhile the window takes the user's typing: the main loop does not wait.
TEST_F(NamesWindowTest, ErrorsAreShownInWordsAndTheWindowNeverWaits) {
  NEED_PRIVATE_NETWORK();
  network_->useServer(PrivateNetwork::Server::NoSuchName, kQuickOptions);
  NamesWindow* names = open();
  ASSERT_NE(names, nullptr);
  ASSERT_TRUE(ask(names, "nope.test"));
  ASSERT_TRUE(runUntil([&] { return log_.count("lookup failed") == 1 && !names->busy(); }));
  EXPECT_EQ(names->status()->GetText(), "Cannot look up nope.test: Name or service not known");
  EXPECT_TRUE(shownRows(names->results()).empty());
  platform::ui::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(log_.count("lookup failed"), 1u);

  network_->useServer(PrivateNetwork::Server::Silent, kQuickOptions);
  log_.clear();
  ASSERT_TRUE(ask(names, "slow.test"));
  EXPECT_TRUE(names->busy());
  EXPECT_EQ(names->status()->GetText(), "Looking up slow.test\u2026");
  // Typed while the lookup waits for the silent server: each key arrives as it is typed.
  ASSERT_TRUE(Xdotool().type("typed", 30).run());
  EXPECT_TRUE(names->busy()) << "the lookup ended before the keys were in: nothing shown";
  EXPECT_EQ(names->query()->N->GetText(), "slow.testtyped");
  ASSERT_TRUE(runUntil([&] { return !names->busy(); }));
  EXPECT_EQ(names->status()->GetText(),
            "Cannot look up slow.test: Temporary failure in name resolution (no name server "
            "answered in time)");
  EXPECT_EQ(log_.count("lookup failed"), 1u);
  network_->useServer(PrivateNetwork::Server::NoSuchName, kQuickOptions);
}

// A lookup still waiting when the window closes is cancelled: its task goes, the cancellation is
// logged once, and nothing reaches the closed window (the AddressSanitizer build would see it).
TEST_F(NamesWindowTest, ClosingTheWindowCancelsTheLookup) {
  NEED_PRIVATE_NETWORK();
  network_->useServer(PrivateNetwork::Server::Silent, kQuickOptions);
  ASSERT_TRUE(runUntil([] { return names::internal::liveLookups() == 0; }));
  NamesWindow* names = open();
  ASSERT_NE(names, nullptr);
  ASSERT_TRUE(ask(names, "gone.test"));
  ASSERT_TRUE(names->busy());
  EXPECT_EQ(names::internal::liveLookups(), 1u);
  closeNow(windows_.back());
  ASSERT_TRUE(runUntil([] { return names::internal::liveLookups() == 0; }));
  EXPECT_EQ(log_.count("lookup cancelled"), 1u);
  EXPECT_EQ(log_.count("lookup failed"), 0u);
  network_->useServer(PrivateNetwork::Server::NoSuchName, kQuickOptions);
}

// The resolver's configuration as the window shows it, followed as the file changes; a file that
// cannot be read says why.
TEST_F(NamesWindowTest, TheResolverConfigurationInUseIsShownAndFollowed) {
  TempDir dir;
  const std::string conf = dir.file("resolv.conf");
  writeFile(conf, "nameserver 127.0.0.1\nnameserver ::1\nsearch lan example.test\n");
  NamesWindow* names = open({conf});
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->nameServers()->GetText(), "127.0.0.1\n::1");
  EXPECT_EQ(names->searchDomains()->GetText(), "lan example.test");
  EXPECT_EQ(names->resolverError()->GetText(), "");

  writeFile(conf + ".new", "nameserver 127.0.0.2\ndomain home.test\n");
  ASSERT_EQ(std::rename((conf + ".new").c_str(), conf.c_str()), 0);
  ASSERT_TRUE(runUntil([&] { return names->nameServers()->GetText() == "127.0.0.2"; }));
  EXPECT_EQ(names->searchDomains()->GetText(), "home.test");

  NamesWindow* missing = open({dir.file("none")});
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->nameServers()->GetText(), "none");
  EXPECT_NE(missing->resolverError()->GetText().find("No such file or directory"),
            std::string::npos)
      << missing->resolverError()->GetText();
}

// The window's controls are named and their mnemonics apart.
TEST_F(NamesWindowTest, EveryControlIsNamed) {
  NamesWindow* names = open();
  ASSERT_NE(names, nullptr);
  testing::expectNamedAndMnemonicsApart(widgetOf(windows_.back()->uiWindow));
  testing::expectEveryButtonHasAMnemonic(widgetOf(windows_.back()->uiWindow));
}

}  // namespace
}  // namespace panel
