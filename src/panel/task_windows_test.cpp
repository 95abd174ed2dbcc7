// The task windows under the toolkit, beside a private X server, driven with real input against
// real peers: ssh-keygen's keys and fingerprints in a home directory of the test's own, a
// recording stand-in for the terminal (and the real xterm), and a recording web handler that the
// test's own desktop (XDG_DATA_HOME) makes the default for http and https.
#include "panel/task_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/node.h"
#include "panel/panel_testing.h"
#include "panel/ssh_testing.h"
#include "panel/ssh_window.h"
#include "panel/task_window_testing.h"
#include "panel/terminal_window.h"
#include "panel/web_window.h"
#include "panel/window_handles.h"
#include "test_support.h"

namespace panel {
namespace {

using gui::Node;
using platform::ui::testing::click;
using platform::ui::testing::runUntil;
using platform::ui::testing::typeInto;
using platform::ui::testing::waitShown;
using platform::ui::testing::widgetOf;
using platform::ui::testing::Xdotool;
using testing::LogRecorder;
using testing::readFile;
using testing::Rows;
using testing::shownRows;
using testing::TempDir;
using testing::writeFile;
using Strings = std::vector<std::string>;

// The process's surroundings, made once before GLib reads any of them: a home directory with keys
// of every kind ssh-keygen makes (and a .pub of garbage, and a key whose private half is gone), a
// known_hosts of plain, bracketed, hashed and marked entries and a malformed line; a terminal
// stand-in that records how it was started; and a desktop whose http and https handler records
// the address it got.
class Surroundings {
 public:
  static Surroundings& get() {
    static Surroundings* s = new Surroundings();
    return *s;
  }

  std::string home;
  std::string ssh;
  std::vector<std::string> publicKeys;   // paths
  std::vector<std::string> privateKeys;  // paths of those that are there
  std::string knownHosts;
  TempDir dir;
  std::string bin = dir.file("bin");
  std::string terminalRecord = dir.file("terminal-record");
  std::string webRecord = dir.file("web-record");

  Strings webRecorded() const { return platform::testing::splitLines(readFile(webRecord)); }

 private:
  Surroundings() {
    home = testing::testHome();
    ssh = home + "/.ssh";
    std::filesystem::create_directories(ssh);
    TempDir& keys = keyDir();
    struct Kind {
      const char* name;
      const char* type;
      unsigned bits;
    };
    for (const Kind& k : {Kind{"id_ed25519", "ed25519", 0}, Kind{"id_ecdsa", "ecdsa", 256},
                          Kind{"id_ecdsa384", "ecdsa", 384}, Kind{"id_ecdsa521", "ecdsa", 521},
                          Kind{"id_rsa", "rsa", 2048}, Kind{"id_rsa4096", "rsa", 4096}}) {
      const std::string pub =
          testing::makeKey(keys, k.name, k.type, k.bits, std::string("ann@") + k.name);
      const std::string to = ssh + "/" + k.name;
      std::filesystem::copy_file(pub, to + ".pub");
      publicKeys.push_back(to + ".pub");
      if (std::string(k.name) != "id_ecdsa384") {
        std::filesystem::copy_file(keys.file(k.name), to);
        privateKeys.push_back(to);
      }
    }
    writeFile(ssh + "/garbage.pub", "ssh-ed25519 AAAAnot-a-key at all\n");
    publicKeys.push_back(ssh + "/garbage.pub");

    const testing::PubFields ed = testing::pubFields(readFile(publicKeys[0]));
    const testing::PubFields rsa = testing::pubFields(readFile(publicKeys[4]));
    const std::string hashed = dir.file("hashed");
    writeFile(hashed, "secret.test " + ed.type + " " + ed.base64 + "\n");
    if (!testing::runPeer({"ssh-keygen", "-q", "-H", "-f", hashed}).ok) {
      throw std::runtime_error("ssh-keygen -H failed");
    }
    knownHosts = ssh + "/known_hosts";
    writeFile(knownHosts, "plain.test,192.0.2.9 " + ed.type + " " + ed.base64 + "\n" +
                              readFile(hashed) + "[port.test]:2222 " + rsa.type + " " + rsa.base64 +
                              "\n" + "@revoked *.bad.test " + ed.type + " " + ed.base64 + "\n" +
                              "this line is no entry\n");

    std::filesystem::create_directories(bin);
    testing::writeRecorder(bin + "/x-terminal-emulator", terminalRecord);

    const std::string data = dir.file("data");
    const std::string config = dir.file("config");
    const std::string none = dir.file("none");
    for (const std::string& d : {data + "/applications", config, none}) {
      std::filesystem::create_directories(d);
    }
    writeFile(dir.file("web-recorder"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + webRecord + "'\n",
              0755);
    writeFile(data + "/applications/panel-test-web.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + dir.file("web-recorder") +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    writeFile(config + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=panel-test-web.desktop\n"
              "x-scheme-handler/https=panel-test-web.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_DIRS", none.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", none.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static TempDir& keyDir() {
    static TempDir* d = new TempDir();
    return *d;
  }
};

class TaskWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Surroundings& s = Surroundings::get();
    static const bool ready = [] {
      (void)platform::testing::stderrLinesOf([] { gui::init(); });
      return true;
    }();
    (void)ready;
    ASSERT_EQ(gui::StartToolkit(), "");
    setenv("PATH", (s.bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("TERMINAL", "x-terminal-emulator", 1);
    std::remove(s.terminalRecord.c_str());
    log_.clear();
  }
  void TearDown() override {
    for (Node* w : windows_) closeNow(w);
  }
  Node* window(const std::string& title) {
    Node* w = gui::Root()->Window(title);
    windows_.push_back(w);
    return w;
  }
  // Shows the window in front and gives it the X focus, for keys.
  static bool focused(Node* w) {
    GtkWidget* widget = widgetOf(w->uiWindow);
    if (!waitShown(widget)) return false;
    raise(w);
    gdk_display_sync(gdk_display_get_default());
    return Xdotool().focus(widget).run() &&
           runUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(widget)) != 0; });
  }
  static GtkWidget* entryWidget(const gui::GuiEntry* e) { return widgetOf(e->N->uiControl); }
  Strings terminalRecord() const {
    return platform::testing::splitLines(readFile(Surroundings::get().terminalRecord));
  }

  LogRecorder& log_ = LogRecorder::installed();
  std::vector<Node*> windows_;
};

// ---- SSH ----------------------------------------------------------------------------------------

// Every key ssh-keygen makes, listed with what `ssh-keygen -lf` says of it; the .pub of garbage
// with its reason in words; whether each private key is there, found without opening one (the
// kernel's inotify would tell of an open).
TEST_F(TaskWindowsTest, SshListsTheKeysAsSshKeygenSeesThemWithoutOpeningPrivateKeys) {
  Surroundings& s = Surroundings::get();
  Rows want;
  for (const std::string& pub : s.publicKeys) {
    const std::string name = std::filesystem::path(pub).filename();
    const std::string privateKey = pub.substr(0, pub.size() - 4);
    const char* present = access(privateKey.c_str(), F_OK) == 0 ? "present" : "missing";
    if (name == "garbage.pub") continue;
    const std::vector<testing::KeygenLine> k = testing::keygenLines(pub);
    ASSERT_EQ(k.size(), 1u) << pub;
    want.push_back(
        {name, k[0].kind, std::to_string(k[0].bits), k[0].fingerprint, k[0].comment, present});
  }
  std::sort(want.begin(), want.end());

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& p : s.privateKeys) {
    ASSERT_GE(inotify_add_watch(watch, p.c_str(), IN_OPEN | IN_ACCESS), 0) << p;
  }

  Node* w = window("SSH");
  SshWindow* ssh = SshWindow::build(w);
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(waitShown(widgetOf(w->uiWindow)));
  Rows shown = shownRows(ssh->keys());
  ASSERT_EQ(shown.size(), want.size() + 1);
  // The garbage file, in its place by name, with its reason.
  auto garbage = std::find_if(shown.begin(), shown.end(),
                              [](const auto& r) { return r.at(0) == "garbage.pub"; });
  ASSERT_NE(garbage, shown.end());
  EXPECT_EQ(garbage->at(1), "unreadable");
  EXPECT_NE(garbage->at(3), "");
  EXPECT_EQ(garbage->at(5), "missing");
  shown.erase(garbage);
  EXPECT_EQ(shown, want);
  EXPECT_EQ(ssh->keysStatus()->GetText(), "7 key files, 1 unreadable");

  // Refresh reads them again: a key added meanwhile shows.
  std::filesystem::copy_file(s.publicKeys[0], s.ssh + "/zz_copy.pub");
  ASSERT_TRUE(click(widgetOf(ssh->refreshButton()->uiButton)));
  ASSERT_TRUE(runUntil([&] { return shownRows(ssh->keys()).size() == want.size() + 2; }));
  const Rows again = shownRows(ssh->keys());
  EXPECT_EQ(again.back().at(0), "zz_copy.pub");
  EXPECT_EQ(again.back().at(3), testing::keygenLines(s.publicKeys[0]).at(0).fingerprint);
  std::filesystem::remove(s.ssh + "/zz_copy.pub");

  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "a private key file was opened";
  close(watch);
}

// The known hosts, hashed ones shown as hashed, with fingerprints as `ssh-keygen -lf` gives them
// for the file; the malformed line reported by number. Connect on an entry opens the terminal
// running ssh to its host (a bracketed port as -p); on a hashed entry it says why it cannot.
TEST_F(TaskWindowsTest, SshListsKnownHostsAndConnectsToOne) {
  Surroundings& s = Surroundings::get();
  Node* w = window("SSH");
  SshWindow* ssh = SshWindow::build(w);
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(waitShown(widgetOf(w->uiWindow)));
  const Rows shown = shownRows(ssh->knownHosts());
  // ssh-keygen -l passes over marked lines: the @revoked one holds the first line's key.
  std::vector<testing::KeygenLine> k = testing::keygenLines(s.knownHosts);
  ASSERT_EQ(shown.size(), 4u);
  ASSERT_EQ(k.size(), 3u);
  k.push_back(k[0]);
  const Strings hosts = {"plain.test,192.0.2.9", "(hashed)", "[port.test]:2222",
                         "@revoked *.bad.test"};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i],
              (Strings{std::to_string(i + 1), hosts[i], k[i].kind, k[i].fingerprint, "Connect"}));
  }
  EXPECT_NE(ssh->knownStatus()->GetText().find("Line 5 is not read"), std::string::npos)
      << ssh->knownStatus()->GetText();

  struct Case {
    int row;
    Strings argv;  // what the terminal got after its working directory
    std::string shown;
  } cases[] = {
      {0, {"-e", "ssh", "--", "plain.test"}, "plain.test"},
      {2, {"-e", "ssh", "-p", "2222", "--", "port.test"}, "port.test:2222"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::remove(s.terminalRecord.c_str());
    ASSERT_TRUE(testing::clickCell(ssh->knownHosts(), c.row, 4));
    ASSERT_TRUE(runUntil([&] { return terminalRecord().size() == c.argv.size() + 1; }))
        << ssh->status()->GetText();
    Strings want = {s.home};
    want.insert(want.end(), c.argv.begin(), c.argv.end());
    EXPECT_EQ(terminalRecord(), want);
    // "Opened x-terminal-emulator running ssh to HOST", or already how that ended.
    EXPECT_NE(ssh->status()->GetText().find("ssh to " + c.shown), std::string::npos)
        << ssh->status()->GetText();
  }
  ASSERT_TRUE(runUntil([&] { return ssh->status()->GetText().find("ended") != std::string::npos; }))
      << ssh->status()->GetText();

  std::remove(s.terminalRecord.c_str());
  log_.clear();
  ASSERT_TRUE(testing::clickCell(ssh->knownHosts(), 1, 4));
  ASSERT_TRUE(
      runUntil([&] { return ssh->status()->GetText().find("hashed") != std::string::npos; }));
  EXPECT_EQ(log_.count("refused to connect to a known host"), 1u);
  ASSERT_TRUE(testing::clickCell(ssh->knownHosts(), 3, 4));
  ASSERT_TRUE(
      runUntil([&] { return ssh->status()->GetText().find("patterns") != std::string::npos; }));
  EXPECT_EQ(log_.count("refused to connect to a known host"), 2u);
  platform::ui::testing::runFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(s.terminalRecord));
}

// A typed destination: what could reach ssh as an option or split into words is refused, shown
// in words and logged, and no terminal starts; a good one, by Enter or by Alt+C, opens it.
TEST_F(TaskWindowsTest, SshRefusesBadTypedHostsAndConnectsToGoodOnes) {
  Surroundings& s = Surroundings::get();
  Node* w = window("SSH");
  SshWindow* ssh = SshWindow::build(w);
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(focused(w));
  GtkWidget* entry = entryWidget(ssh->destination());
  struct Case {
    std::string typed;
    bool real;  // typed with real keys (control bytes are set in the entry instead)
  } refused[] = {
      {"-oProxyCommand=touch_x", false},
      {"two words", true},
      {"host;reboot", true},
      {std::string("bell\x07.test"), false},
      {std::string("tab\t.test"), false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.typed);
    log_.clear();
    ASSERT_EQ(ssh->destination()->N->SetText(""), std::error_code());
    if (c.real) {
      ASSERT_TRUE(typeInto(entry, c.typed));
    } else if (c.typed[0] == '-') {
      // xdotool would read a leading '-' of its text as an option of its own.
      ASSERT_TRUE(platform::ui::testing::focusOn(entry));
      ASSERT_TRUE(Xdotool().then({"key", "minus"}).type(c.typed.substr(1), 30).run());
    } else {
      ASSERT_EQ(ssh->destination()->N->SetText(c.typed), std::error_code());
      ASSERT_TRUE(platform::ui::testing::focusOn(entry));
    }
    ASSERT_TRUE(Xdotool().then({"key", "Return"}).run());
    ASSERT_TRUE(runUntil([&] { return log_.count("refused an SSH destination") == 1; }));
    EXPECT_EQ(ssh->status()->GetText().rfind("Cannot connect to", 0), 0u)
        << ssh->status()->GetText();
  }
  EXPECT_FALSE(std::filesystem::exists(s.terminalRecord));

  ASSERT_EQ(ssh->destination()->N->SetText(""), std::error_code());
  ASSERT_TRUE(typeInto(entry, "ann@typed.test"));
  ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "alt+c"}).run());
  ASSERT_TRUE(runUntil([&] { return terminalRecord().size() == 5; }))
      << ssh->status()->GetText() << " / " << ssh->destination()->N->GetText();
  EXPECT_EQ(terminalRecord(), (Strings{s.home, "-e", "ssh", "--", "ann@typed.test"}));
}

// ---- Web ----------------------------------------------------------------------------------------

// An https address typed and opened with Enter reaches the default handler as it was typed; a
// file: address (Alt+O) is refused in the window's words and never reaches it.
TEST_F(TaskWindowsTest, WebOpensHttpAddressesAndRefusesOthers) {
  Surroundings& s = Surroundings::get();
  std::remove(s.webRecord.c_str());
  Node* w = window("Web");
  WebWindow* web = WebWindow::build(w);
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(focused(w));
  GtkWidget* entry = entryWidget(web->address());

  ASSERT_TRUE(typeInto(entry, "https://example.test/panel?a=1"));
  ASSERT_TRUE(Xdotool().then({"key", "Return"}).run());
  ASSERT_TRUE(runUntil([&] { return !s.webRecorded().empty(); }));
  EXPECT_EQ(s.webRecorded(), Strings{"https://example.test/panel?a=1"});
  ASSERT_TRUE(runUntil([&] { return web->status()->GetText().rfind("Opened ", 0) == 0; }));
  EXPECT_EQ(web->status()->GetText(), "Opened https://example.test/panel?a=1");

  log_.clear();
  ASSERT_EQ(web->address()->N->SetText(""), std::error_code());
  ASSERT_TRUE(typeInto(entry, "file:///etc/passwd"));
  ASSERT_TRUE(Xdotool().then({"key", "--clearmodifiers", "alt+o"}).run());
  ASSERT_TRUE(runUntil([&] { return log_.count("refused a web address") == 1; }));
  EXPECT_EQ(web->status()->GetText().rfind("Not opened: ", 0), 0u) << web->status()->GetText();
  EXPECT_NE(web->status()->GetText().find("file:"), std::string::npos);
  platform::ui::testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(s.webRecorded(), Strings{"https://example.test/panel?a=1"});
}

// ---- Terminal -----------------------------------------------------------------------------------

// The window names the terminal it opens; a click opens it in the home directory with no
// argument of its own, and its end shows.
TEST_F(TaskWindowsTest, TerminalOpensTheUsersTerminalInTheHomeDirectory) {
  Surroundings& s = Surroundings::get();
  Node* w = window("Terminal");
  TerminalWindow* t = TerminalWindow::build(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->choice()->GetText(), "Terminal: x-terminal-emulator (" + s.bin +
                                        "/x-terminal-emulator), chosen by $TERMINAL");
  ASSERT_TRUE(click(widgetOf(t->openButton()->uiButton)));
  ASSERT_TRUE(runUntil([&] { return !terminalRecord().empty(); }));
  EXPECT_EQ(terminalRecord(), Strings{s.home});
  ASSERT_TRUE(runUntil([&] { return t->status()->GetText().find("ended") != std::string::npos; }));
  EXPECT_EQ(t->status()->GetText(), "The terminal ended: exited with status 0");
  EXPECT_EQ(log_.count("opened a terminal"), 1u);
}

// No terminal anywhere: the window says so, and a click says why nothing opened.
TEST_F(TaskWindowsTest, TerminalSaysSoWhereNoneIsFound) {
  // Nothing in PATH but xdotool, which the test's clicks need.
  TempDir bin;
  std::filesystem::create_symlink("/usr/bin/xdotool", bin.file("xdotool"));
  setenv("PATH", bin.path().c_str(), 1);
  unsetenv("TERMINAL");
  Node* w = window("Terminal");
  TerminalWindow* t = TerminalWindow::build(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->choice()->GetText().rfind("No terminal emulator found", 0), 0u)
      << t->choice()->GetText();
  ASSERT_TRUE(click(widgetOf(t->openButton()->uiButton)));
  ASSERT_TRUE(runUntil([&] { return !t->status()->GetText().empty(); }));
  EXPECT_EQ(t->status()->GetText().rfind("Not opened: No terminal emulator found", 0), 0u)
      << t->status()->GetText();
  EXPECT_EQ(log_.count("cannot open a terminal"), 1u);
}

// Debian's xterm: a click opens its window (found on the X server by its process), in the home
// directory; closed, its end shows in the window.
TEST_F(TaskWindowsTest, TerminalOpensXterm) {
  if (access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
  setenv("TERMINAL", "/usr/bin/xterm", 1);
  Node* w = window("Terminal");
  TerminalWindow* t = TerminalWindow::build(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->choice()->GetText(), "Terminal: xterm (/usr/bin/xterm), chosen by $TERMINAL");
  ASSERT_TRUE(click(widgetOf(t->openButton()->uiButton)));
  ASSERT_TRUE(runUntil([&] { return log_.count("opened a terminal") == 1; }));
  const std::string pid = log_.withMessage("opened a terminal").at(0).field("pid");
  Strings windows;
  auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(runUntil(
      [&] {
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(100)) {
          return !windows.empty();
        }
        asked = std::chrono::steady_clock::now();
        windows = platform::testing::splitLines(
            testing::runPeer({"xdotool", "search", "--pid", pid}).out);
        return !windows.empty();
      },
      std::chrono::seconds(20)));
  char cwd[4096] = {};
  const std::string link = "/proc/" + pid + "/cwd";
  ASSERT_GT(readlink(link.c_str(), cwd, sizeof cwd - 1), 0);
  EXPECT_EQ(std::string(cwd), Surroundings::get().home);
  for (const std::string& x : windows) (void)testing::runPeer({"xdotool", "windowkill", x});
  ASSERT_TRUE(runUntil([&] { return t->status()->GetText().find("ended") != std::string::npos; }));
}

// ---- Every window -------------------------------------------------------------------------------

// Each task window as the panel opens it: every control is named for a screen reader, every
// button has a mnemonic, and no two mnemonics in one window are alike.
TEST_F(TaskWindowsTest, EveryControlIsNamedAndEveryMnemonicIsItsOwn) {
  TaskWindows tasks;
  for (std::string_view task : kTasks) {
    SCOPED_TRACE(std::string(task));
    Node* w = tasks.open(task);
    ASSERT_NE(w, nullptr);
    windows_.push_back(w);
    GtkWidget* widget = widgetOf(w->uiWindow);
    ASSERT_TRUE(waitShown(widget));
    testing::expectNamedAndMnemonicsApart(widget, task != "DNS update" && task != "Resets");
    if (task != "Debug") testing::expectEveryButtonHasAMnemonic(widget);
  }
}

// Tab goes through the SSH window's controls in the order they are laid out.
TEST_F(TaskWindowsTest, TabFollowsTheLayout) {
  Node* w = window("SSH");
  SshWindow* ssh = SshWindow::build(w);
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(focused(w));
  GtkWindow* gw = GTK_WINDOW(widgetOf(w->uiWindow));
  const std::vector<GtkWidget*> want = {
      GTK_WIDGET(testing::treeViewOf(ssh->keys())),
      GTK_WIDGET(testing::treeViewOf(ssh->knownHosts())), entryWidget(ssh->destination()),
      widgetOf(ssh->connectButton()->uiButton), widgetOf(ssh->refreshButton()->uiButton)};
  ASSERT_TRUE(platform::ui::testing::focusOn(want[0]));
  for (std::size_t i = 1; i < want.size(); ++i) {
    ASSERT_TRUE(Xdotool().then({"key", "Tab"}).run());
    ASSERT_TRUE(runUntil([&] { return gtk_window_get_focus(gw) == want[i]; }))
        << "step " << i << ": the focus is on "
        << (gtk_window_get_focus(gw) ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(gw)) : "nothing");
  }
}

}  // namespace
}  // namespace panel
