// What the GUI tests share: the toolkit started once for the process, the GTK main loop run until
// something holds, real X input from xdotool aimed at a widget, GLib's messages recorded, and
// small readers of GTK's widget tree. For tests only (target platform_ui_testing, not installed);
// the tests run beside a private X server (panel_add_test(... DISPLAY)).
//
//   class Buttons : public platform::ui::testing::ToolkitTest {};
//
//   TEST_F(Buttons, AClickArrives) {
//     platform::ui::testing::GLibMessages logged;
//     ...
//     ASSERT_TRUE(clickOn(widgetOf(button)));              // a real X click on its middle
//     EXPECT_TRUE(runUntil([&] { return clicks == 1; }));  // the loop runs until it arrives
//     EXPECT_TRUE(logged.takeMisuses().empty());           // libui reported no misuse
//   }
//
// Promises: everything runs on the toolkit's thread (the one that started it), except that
// GLibMessages records messages logged on any thread. Nothing waits without a bound: every wait
// runs the main loop against a deadline. A helper that fails says why as a GoogleTest failure
// (ADD_FAILURE) and returns false, so the caller ends the case with ASSERT_TRUE where nothing
// after it can hold.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::testing {

// ---- The toolkit -------------------------------------------------------------------------------

// Calls uiInit once for the process; later calls give the first call's result. "" once started,
// else uiInit's error text ("uiInit failed" where it gave none).
[[nodiscard]] const std::string& startToolkit();

// A fixture whose cases need the started toolkit. SetUp starts it (startToolkit) and skips the
// case where there is no display to start on (DISPLAY unset); with a display, a failed start fails
// the case. A fixture of its own that overrides SetUp calls ToolkitTest::SetUp() first and returns
// when IsSkipped() or HasFatalFailure().
class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// ---- The main loop -----------------------------------------------------------------------------

// Runs the main loop until done() holds or `timeout` has passed; whether done() holds at the end.
// The loop wakes at least every 20 ms, so a condition that another thread makes true is seen.
[[nodiscard]] bool runUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the main loop for `time`, handling whatever comes meanwhile (to see that nothing comes).
void runFor(std::chrono::milliseconds time);

// Handles the events and sources ready now, without waiting for more.
void runPending();

// ---- Real X input ------------------------------------------------------------------------------

// A chain of xdotool commands run as one xdotool process, started beside the main loop, which
// runs (handling the events the input causes) until xdotool ends:
//
//   ASSERT_TRUE(Xdotool().focus(window).moveTo(entry).click(1).type("Hello", 30).run());
//
// Positions are the screen's: a widget's point through gtk_widget_translate_coordinates to its
// toplevel and that toplevel's GdkWindow origin, so the widget must be realised (on the screen).
class Xdotool {
 public:
  // windowfocus --sync on w's toplevel X window: the X focus, which no window manager gives here.
  Xdotool& focus(GtkWidget* w);
  // mousemove --sync to the middle of w, or to (x, y) of w's own coordinates.
  Xdotool& moveTo(GtkWidget* w);
  Xdotool& moveTo(GtkWidget* w, int x, int y);
  Xdotool& click(int button = 1);
  // type --delay `delayMs` `text`.
  Xdotool& type(std::string_view text, int delayMs);
  // Any other xdotool words, as they are ({"mousedown", "1"}, {"key", "a"}).
  Xdotool& then(const std::vector<std::string>& words);

  // Runs the chain; whether xdotool ended with status 0 within 30 s. Not started where a position
  // could not be had, xdotool is not installed or cannot be started; each of these is reported.
  [[nodiscard]] bool run();

 private:
  std::vector<std::string> words_;
  bool ok_ = true;
};

// The X id of w's toplevel window, as xdotool takes it; "" (and a failure) while not realised.
std::string windowId(GtkWidget* w);

// Waits (runUntil) until w is mapped, has a window and a size of more than one pixel, and the X
// server has mapped its toplevel (so that it can take the X focus).
[[nodiscard]] bool waitShown(GtkWidget* w);

// A real click of button 1 on the middle of w, once w is shown.
[[nodiscard]] bool clickOn(GtkWidget* w);

// Gives w the keyboard focus as a user would: GTK's focus within its window, then the X focus on
// the window; waits until w has it (gtk_widget_has_focus).
[[nodiscard]] bool focusOn(GtkWidget* w);

// focusOn(w), then real key presses typing `text`, `delayMs` apart.
[[nodiscard]] bool typeInto(GtkWidget* w, std::string_view text, int delayMs = 30);

// ---- GLib's messages ---------------------------------------------------------------------------

// Records GLib's warnings, criticals and errors of every domain logged while it lives, on any
// thread; every message also goes on to GLib's standard-streams writer, as without it. Several
// may live at once (each records everything).
//
// The first one made installs the recording writer for the rest of the process (GLib takes one
// writer per process, and ends the process when a second is set): not for a process in which
// anything else sets the writer (glib_log's start, say). Make it before the messages it is to
// see: a fixture member, or first thing in the case.
class GLibMessages {
 public:
  struct Message {
    std::string domain;
    GLogLevelFlags level;
    std::string text;
  };

  GLibMessages();
  ~GLibMessages();
  GLibMessages(const GLibMessages&) = delete;
  GLibMessages& operator=(const GLibMessages&) = delete;

  // Takes (removes from the record) the texts of `domain`'s messages at the levels in `levels`,
  // in the order logged; the others stay.
  std::vector<std::string> take(std::string_view domain, GLogLevelFlags levels);
  // libui's misuse reports: the criticals of domain "libui".
  std::vector<std::string> takeMisuses();
  // Takes every message recorded so far.
  std::vector<Message> takeAll();

 private:
  static GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n,
                                 gpointer data);
  std::vector<Message> record_;  // guarded by the recorders' lock (ui_testing.cpp)
};

// ---- GTK's widget tree -------------------------------------------------------------------------

// The GtkWidget of a libui control (uiControlHandle); null for null.
GtkWidget* widgetOf(const void* control);

// The first widget at or under w (depth first, in GTK's child order) of GType `type`, or null.
GtkWidget* findWidget(GtkWidget* w, GType type);

// The message dialogs among GTK's toplevel windows, in the order GTK lists them.
std::vector<GtkWidget*> messageDialogs();

// What a message dialog shows, and the window it is over.
struct MessageDialogText {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::string text;
  std::string secondary;
  GtkWindow* parent = nullptr;  // gtk_window_get_transient_for
  bool modal = false;
};
MessageDialogText readMessageDialog(GtkWidget* dialog);

}  // namespace platform::ui::testing
