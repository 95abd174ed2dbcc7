// A program that sets GLib's log writer itself (g_log_set_writer_func) and then starts the
// toolkit for the node operations. GLib takes one writer per process and ends the process when a
// second is set, so the toolkit's start must leave the program's writer in place; that writer
// then hears GTK's, GLib's and the toolkit layer's own messages. A process of its own: the
// writer stays for the rest of the process.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/node.h"
#include "test_support.h"

namespace panel::gui {
namespace {

struct Heard {
  std::string domain;
  GLogLevelFlags level;
  std::string message;
  friend bool operator==(const Heard&, const Heard&) = default;
};

std::mutex heardLock;
std::vector<Heard> heard;  // guarded by heardLock

std::string field(const GLogField* fields, gsize n, const char* key) {
  for (gsize i = 0; i < n; ++i) {
    if (std::string(fields[i].key) != key || fields[i].value == nullptr) continue;
    const char* v = static_cast<const char*>(fields[i].value);
    return fields[i].length < 0 ? std::string(v)
                                : std::string(v, static_cast<std::size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput programsWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const std::lock_guard<std::mutex> lock(heardLock);
  heard.push_back(Heard{field(fields, n, "GLIB_DOMAIN"),
                        static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK),
                        field(fields, n, "MESSAGE")});
  return G_LOG_WRITER_HANDLED;
}

bool wasHeard(const Heard& h) {
  const std::lock_guard<std::mutex> lock(heardLock);
  return std::find(heard.begin(), heard.end(), h) != heard.end();
}

TEST(NodeGLibWriter, StartingTheToolkitKeepsTheProgramsOwnWriter) {
  g_log_set_writer_func(programsWriter, nullptr, nullptr);
  (void)platform::testing::stderrLinesOf([] { init(); });
  ASSERT_EQ(StartToolkit(), "") << "the toolkit does not start beside the test's X server";
  ASSERT_TRUE(ToolkitStarted());

  // The node operations work as usual...
  Node* w = Root()->Window("The program's writer");
  ASSERT_NE(w->uiWindow, nullptr);
  EXPECT_EQ(w->GetText(), "The program's writer");

  // ... and the messages of GTK, of GLib and of the toolkit layer reach the program's writer.
  const struct {
    const char* what;
    void (*log)();
    Heard expected;
  } cases[] = {
      {"GTK's",
       [] { gtk_widget_show(nullptr); },
       {"Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"}},
      {"GLib's",
       [] { (void)(g_object_ref)(nullptr); },
       {"GLib-GObject", G_LOG_LEVEL_CRITICAL,
        "g_object_ref: assertion 'G_IS_OBJECT (object)' failed"}},
      {"the toolkit layer's",
       [] { uiControlShow(nullptr); },
       {"libui", G_LOG_LEVEL_CRITICAL, "uiControlShow: NULL control"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.log();
    EXPECT_TRUE(wasHeard(c.expected)) << c.expected.domain << ": " << c.expected.message;
  }
}

}  // namespace
}  // namespace panel::gui
