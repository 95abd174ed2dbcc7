// A PNG of a window, taken once the window has been drawn on the screen.
//
//   Screenshot shot(window, "tour.png", "gui-tour", [](bool ok) { status = ok ? 0 : 1; uiQuit();
//   });
//
// The window must be shown already or about to be. After its first frame is painted, the next
// idle moment reads the window's pixels back from the X server and saves them; `done` is then
// called once with whether the file was written (a failure is also described on standard
// error, in a line that starts with `program` and a colon). The object must outlive that call.
// Main thread only (the toolkit's).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace panel::gui {

class Screenshot {
 public:
  Screenshot(GtkWidget* window, std::string path, std::string program,
             std::function<void(bool)> done);
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  ~Screenshot();

 private:
  static void afterPaint(GdkFrameClock* clock, gpointer self);
  static gboolean onMapped(GtkWidget* window, GdkEvent* event, gpointer self);
  static gboolean capture(gpointer self);
  void finish(bool ok);

  GtkWidget* window_;
  std::string path_;
  std::string program_;
  std::function<void(bool)> done_;
  GdkFrameClock* clock_ = nullptr;
  gulong paintHandler_ = 0;
  gulong mapHandler_ = 0;
  guint idle_ = 0;
  bool finished_ = false;
};

}  // namespace panel::gui
