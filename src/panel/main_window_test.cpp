// The panel's windows under the toolkit, in one process beside a private X server: what the main
// window shows of a host and how update() changes it, its buttons opening the task windows (and
// raising them instead of opening them twice), and how the windows close.
#include "panel/main_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"
#include "panel/task_windows.h"
#include "panel/window_handles.h"
#include "test_support.h"

namespace panel {
namespace {

using gui::Node;
using gui::internal::Kind;
using gui::internal::kindOf;
using Strings = std::vector<std::string>;
using namespace platform::ui::testing;

Interface iface(int index, std::string name, bool up, bool running, std::string oper,
                std::vector<std::pair<std::string, unsigned>> addresses) {
  Interface i;
  i.index = index;
  i.name = std::move(name);
  i.up = up;
  i.running = running;
  i.operState = std::move(oper);
  for (auto& [address, prefix] : addresses) {
    InterfaceAddress a;
    a.family = address.find(':') != std::string::npos ? InterfaceAddress::Family::IPv6
                                                      : InterfaceAddress::Family::IPv4;
    a.address = address;
    a.prefix = prefix;
    i.addresses.push_back(a);
  }
  return i;
}

HostState twoInterfaces() {
  HostState h;
  h.hostname = "workstation";
  h.interfaces = {iface(1, "lo", true, true, "unknown", {{"127.0.0.1", 8}, {"::1", 128}}),
                  iface(2, "eth0", true, false, "down", {})};
  h.resolver.nameservers = {"192.0.2.53", "2001:db8::53"};
  h.resolver.search = {"lan", "example.test"};
  return h;
}

// The texts of the labels under n, in the tree's order.
Strings labels(const Node* n) {
  Strings out;
  std::vector<const Node*> stack{n};
  while (!stack.empty()) {
    const Node* m = stack.back();
    stack.pop_back();
    if (kindOf(m) == Kind::Label) out.push_back(m->GetText());
    for (auto it = m->children.rbegin(); it != m->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// The nodes under n (n included) of kind `kind`.
std::vector<Node*> nodesOf(Node* n, Kind kind) {
  std::vector<Node*> out;
  std::vector<Node*> stack{n};
  while (!stack.empty()) {
    Node* m = stack.back();
    stack.pop_back();
    if (kindOf(m) == kind) out.push_back(m);
    for (auto it = m->children.rbegin(); it != m->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

class PanelWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool ready = [] {
      (void)platform::testing::stderrLinesOf([] { gui::init(); });
      return true;
    }();
    (void)ready;
    ASSERT_EQ(gui::StartToolkit(), "") << "the toolkit does not start beside the test's X server";
    gui::Config.Title.clear();
    closed_.clear();
    gui::Config.Exit = [this](Node* w) { closed_.push_back(w); };
  }
  void TearDown() override {
    for (Node* w : opened_) closeNow(w);
    gui::Config.Exit = nullptr;
  }
  MainWindow& mainWindow(const HostState& host) {
    windows_.push_back(std::make_unique<MainWindow>(
        host, [this](std::string_view task) { opened_.push_back(tasks_.open(task)); }));
    opened_.push_back(windows_.back()->node());
    return *windows_.back();
  }
  GtkWidget* buttonOf(const MainWindow& w, std::string_view task) {
    for (Node* b : nodesOf(w.node(), Kind::Button)) {
      if (b->GetText() == taskButtonText(task)) return widgetOf(b->uiButton);
    }
    ADD_FAILURE() << "no button " << task;
    return nullptr;
  }

  std::vector<Node*> closed_;
  std::vector<Node*> opened_;
  TaskWindows tasks_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
};

TEST(MainWindowTexts, StatesAddressesAndTheResolver) {
  struct Case {
    Interface i;
    const char* state;
    const char* addresses;
  } cases[] = {
      {iface(1, "lo", true, true, "unknown", {{"127.0.0.1", 8}, {"::1", 128}}), "up (unknown)",
       "127.0.0.1/8\n::1/128"},
      {iface(2, "eth0", true, true, "up", {{"192.0.2.7", 24}}), "up", "192.0.2.7/24"},
      {iface(3, "wlan0", true, false, "down", {}), "no carrier (down)", "none"},
      {iface(4, "eth1", false, false, "down", {}), "down", "none"},
      {iface(5, "tap0", false, false, "", {}), "down", "none"},
      {iface(6, "veth0", true, false, "lowerlayerdown", {}), "no carrier (lowerlayerdown)", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interfaceStateText(c.i), c.state) << c.i.name;
    EXPECT_EQ(addressesText(c.i), c.addresses) << c.i.name;
  }
  ResolverConfig r;
  EXPECT_EQ(nameServersText(r), "none");
  EXPECT_EQ(searchDomainsText(r), "none");
  r.nameservers = {"192.0.2.53", "2001:db8::53"};
  r.search = {"lan", "example.test"};
  EXPECT_EQ(nameServersText(r), "192.0.2.53\n2001:db8::53");
  EXPECT_EQ(searchDomainsText(r), "lan example.test");
}

TEST_F(PanelWindows, TheMainWindowShowsTheHostAndUpdatesIt) {
  MainWindow& w = mainWindow(twoInterfaces());
  ASSERT_TRUE(w.open());
  EXPECT_EQ(w.node()->GetText(), "Control Panel");
  EXPECT_EQ(w.node()->Parent(), gui::Root());
  EXPECT_EQ(labels(w.node()),
            (Strings{"Host name:", "workstation", "Interface", "State", "Addresses", "lo",
                     "up (unknown)", "127.0.0.1/8\n::1/128", "eth0", "no carrier (down)", "none",
                     "Name servers:", "192.0.2.53\n2001:db8::53",
                     "Search domains:", "lan example.test", ""}));

  // More interfaces: the table grows. Fewer: the rows left over are emptied. A resolver that
  // could not be read says why.
  HostState more = twoInterfaces();
  more.hostname.clear();
  more.interfaces.push_back(iface(3, "wlan0", true, true, "up", {{"192.0.2.9", 24}}));
  more.resolver = ResolverConfig{};
  more.resolver.error = "/etc/resolv.conf: Permission denied";
  w.update(more);
  EXPECT_EQ(
      labels(w.node()),
      (Strings{"Host name:", "unknown", "Interface", "State", "Addresses", "lo", "up (unknown)",
               "127.0.0.1/8\n::1/128", "eth0", "no carrier (down)", "none", "wlan0", "up",
               "192.0.2.9/24", "Name servers:", "none", "Search domains:", "none",
               "The resolver's configuration cannot be read: /etc/resolv.conf: Permission "
               "denied"}));
  HostState fewer = twoInterfaces();
  fewer.interfaces.resize(1);
  w.update(fewer);
  EXPECT_EQ(labels(w.node()),
            (Strings{"Host name:", "workstation", "Interface", "State", "Addresses", "lo",
                     "up (unknown)", "127.0.0.1/8\n::1/128", "", "", "", "", "", "",
                     "Name servers:", "192.0.2.53\n2001:db8::53",
                     "Search domains:", "lan example.test", ""}));

  // Closed, it is closed through Config.Exit, and update() changes nothing and reports nothing.
  closeNow(w.node());
  EXPECT_EQ(closed_, std::vector<Node*>{w.node()});
  EXPECT_FALSE(w.open());
  const Strings lines = platform::testing::stderrLinesOf([&] { w.update(more); });
  EXPECT_TRUE(lines.empty()) << lines[0];
}

TEST_F(PanelWindows, TheTitleIsConfigTitleWhereSet) {
  gui::Config.Title = "My Panel";
  MainWindow& w = mainWindow(HostState{});
  EXPECT_EQ(w.node()->GetText(), "My Panel");
}

TEST_F(PanelWindows, EachButtonOpensItsTaskOnceAndRaisesItAfter) {
  MainWindow& w = mainWindow(twoInterfaces());
  ASSERT_TRUE(waitShown(widgetOf(w.node()->uiWindow)));
  EXPECT_EQ(nodesOf(w.node(), Kind::Button).size(), kTasks.size());
  for (std::string_view task : kTasks) {
    SCOPED_TRACE(std::string(task));
    const std::size_t windows = gui::Root()->children.size();
    // Without a window manager each window opens at the same place: the main window to the
    // front first, so that the click lands on its button.
    raise(w.node());
    ASSERT_TRUE(clickOn(buttonOf(w, task)));
    ASSERT_TRUE(runUntil([&] { return tasks_.window(task) != nullptr; }));
    Node* t = tasks_.window(task);
    EXPECT_EQ(t->GetText(), std::string(task));
    EXPECT_EQ(t->Parent(), gui::Root());
    EXPECT_EQ(gui::Root()->children.size(), windows + 1);
    if (task == "Debug") {
      const std::vector<Node*> pages = nodesOf(t, Kind::Page);
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0]->GetText(), "Node tree");
    } else if (task == "DNS update" || task == "Resets") {
      EXPECT_EQ(labels(t), Strings{std::string(task) + ": this window's content comes next."});
    } else {
      // The task's own content (its own tests say what it shows), not the placeholder.
      const Strings shown = labels(t);
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown[0].find("comes next"), std::string::npos) << shown[0];
    }
    // Again: the same window, brought to the front; no second one.
    gtk_button_clicked(GTK_BUTTON(buttonOf(w, task)));
    EXPECT_EQ(tasks_.window(task), t);
    EXPECT_EQ(gui::Root()->children.size(), windows + 1);
  }
  EXPECT_EQ(tasks_.openWindows().size(), kTasks.size());
  EXPECT_EQ(tasks_.open("Not a task"), nullptr);
}

// Gives a window the X focus and waits until GTK knows it has it, so that keys go there.
bool focusWindow(GtkWidget* window) {
  if (!waitShown(window)) return false;
  // The focus is refused (BadMatch) until the server has mapped the window, which GTK has only
  // asked of it so far: a round trip first.
  gdk_display_sync(gdk_display_get_default());
  return Xdotool().focus(window).run() &&
         runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != 0; });
}

// The key a button's mnemonic is pressed with (GDK_KEY_VoidSymbol where it has none).
guint mnemonicOf(GtkWidget* button) {
  GtkWidget* label = findWidget(button, GTK_TYPE_LABEL);
  return label != nullptr ? gtk_label_get_mnemonic_keyval(GTK_LABEL(label)) : GDK_KEY_VoidSymbol;
}

TEST_F(PanelWindows, EveryButtonHasAMnemonicOfItsOwnThatAltPresses) {
  MainWindow& w = mainWindow(twoInterfaces());
  GtkWidget* window = widgetOf(w.node()->uiWindow);
  std::vector<guint> keys;
  for (std::string_view task : kTasks) {
    const guint key = mnemonicOf(buttonOf(w, task));
    EXPECT_NE(key, static_cast<guint>(GDK_KEY_VoidSymbol)) << task;
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << task << " shares its mnemonic";
    keys.push_back(key);
  }
  // Alt with each opens its task, from the keyboard alone.
  for (std::size_t i = 0; i < kTasks.size(); ++i) {
    SCOPED_TRACE(std::string(kTasks[i]));
    raise(w.node());
    ASSERT_TRUE(focusWindow(window));
    const std::string key = std::string("alt+") + gdk_keyval_name(keys[i]);
    ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", key}).run());
    ASSERT_TRUE(runUntil([&] { return tasks_.window(kTasks[i]) != nullptr; }));
  }
  EXPECT_EQ(tasks_.openWindows().size(), kTasks.size());
}

TEST_F(PanelWindows, EscapeClosesATaskWindowButNotTheMainWindow) {
  MainWindow& w = mainWindow(twoInterfaces());
  for (std::string_view task : {"Names", "Debug"}) {
    SCOPED_TRACE(std::string(task));
    closed_.clear();
    Node* t = tasks_.open(task);
    ASSERT_NE(t, nullptr);
    opened_.push_back(t);
    ASSERT_TRUE(focusWindow(widgetOf(t->uiWindow)));
    ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "Escape"}).run());
    ASSERT_TRUE(runUntil([&] { return !closed_.empty(); }));
    EXPECT_EQ(closed_, std::vector<Node*>{t});
    EXPECT_EQ(tasks_.window(task), nullptr);
  }
  // In the main window Escape is just a key: what comes after it (Ctrl+W) is the first to close.
  closed_.clear();
  ASSERT_TRUE(focusWindow(widgetOf(w.node()->uiWindow)));
  ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "Escape"}).then({"key", "ctrl+w"}).run());
  ASSERT_TRUE(runUntil([&] { return !closed_.empty(); }));
  EXPECT_EQ(closed_, std::vector<Node*>{w.node()});
}

TEST_F(PanelWindows, CtrlWClosesTheWindowItIsPressedIn) {
  MainWindow& w = mainWindow(twoInterfaces());
  Node* names = tasks_.open("Names");
  ASSERT_NE(names, nullptr);
  opened_.push_back(names);
  GtkWidget* widget = widgetOf(names->uiWindow);
  ASSERT_TRUE(waitShown(widget));
  // The X focus, and GTK's knowing of it, before the keys. The focus is refused (BadMatch) until
  // the server has mapped the window, which GTK has only asked of it so far: a round trip first.
  gdk_display_sync(gdk_display_get_default());
  ASSERT_TRUE(Xdotool().focus(widget).run());
  ASSERT_TRUE(runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(widget)) != 0; }));
  ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "ctrl+w"}).run());
  ASSERT_TRUE(runUntil([&] { return !closed_.empty(); }));
  EXPECT_EQ(closed_, std::vector<Node*>{names});
  EXPECT_EQ(tasks_.window("Names"), nullptr);
  EXPECT_TRUE(w.open());
  // A closed task opens anew.
  Node* again = tasks_.open("Names");
  opened_.push_back(again);
  EXPECT_NE(again, names);
  EXPECT_TRUE(isOpen(again));
}

// Work kept from the first frame runs once: after a drawn window's first draw; for a window that
// is never drawn (hidden before it was mapped), all the same once the wait is over; for a window
// closed before it was drawn, soon.
TEST_F(PanelWindows, WorkAfterTheFirstFrameRunsOnceWhetherOrNotTheWindowDraws) {
  struct Case {
    const char* what;
    void (*before)(Node*);  // done to the window as soon as it is made
  };
  const Case cases[] = {
      {"a window that draws", [](Node*) {}},
      {"a window never drawn", [](Node* w) { gtk_widget_hide(widgetOf(w->uiWindow)); }},
      {"a window closed before it draws", [](Node* w) { closeNow(w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node* w = gui::Root()->Window(c.what);
    opened_.push_back(w);
    int draws = 0;
    GtkWidget* widget = widgetOf(w->uiWindow);
    g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &draws);
    int runs = 0;
    int drawsWhenRun = -1;
    afterFirstFrame(w, [&] {
      ++runs;
      drawsWhenRun = draws;
    });
    c.before(w);
    ASSERT_TRUE(runUntil([&] { return runs > 0; })) << "never ran";
    runFor(std::chrono::milliseconds(1200));  // past the longest wait: no second run
    EXPECT_EQ(runs, 1);
    if (&c == &cases[0]) {
      EXPECT_GE(drawsWhenRun, 1) << "ran before the first frame";
    }
    if (isOpen(w)) closeNow(w);
  }
}

}  // namespace
}  // namespace panel
