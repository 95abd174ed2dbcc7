#include "gui/screenshot.h"

#include <panel-platform/stdlog/stdlog.h>

#include <utility>

namespace panel::gui {

Screenshot::Screenshot(GtkWidget* window, std::string path, std::string program,
                       std::function<void(bool)> done)
    : window_(GTK_WIDGET(g_object_ref(window))),
      path_(std::move(path)),
      program_(std::move(program)),
      done_(std::move(done)) {
  // The frame clock exists once the window is realised; "map-event" comes after that, when the
  // X server has the window on the screen.
  mapHandler_ = g_signal_connect(window_, "map-event", G_CALLBACK(onMapped), this);
  if (gtk_widget_get_mapped(window_)) onMapped(window_, nullptr, this);
}

Screenshot::~Screenshot() {
  if (clock_ != nullptr) {
    if (paintHandler_ != 0) g_signal_handler_disconnect(clock_, paintHandler_);
    g_object_unref(clock_);
  }
  if (mapHandler_ != 0) g_signal_handler_disconnect(window_, mapHandler_);
  if (idle_ != 0) g_source_remove(idle_);
  g_object_unref(window_);
}

gboolean Screenshot::onMapped(GtkWidget* window, GdkEvent*, gpointer self) {
  auto* s = static_cast<Screenshot*>(self);
  if (s->clock_ != nullptr || s->finished_) return FALSE;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (clock == nullptr) {
    s->finish(false);
    return FALSE;
  }
  s->clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  s->paintHandler_ = g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), s);
  gtk_widget_queue_draw(window);
  return FALSE;
}

void Screenshot::afterPaint(GdkFrameClock*, gpointer self) {
  auto* s = static_cast<Screenshot*>(self);
  // The frame is painted; the X server has it once the requests are flushed, which happens
  // before the main loop next goes idle.
  if (s->idle_ == 0 && !s->finished_) s->idle_ = g_idle_add(capture, s);
}

gboolean Screenshot::capture(gpointer self) {
  auto* s = static_cast<Screenshot*>(self);
  s->idle_ = 0;
  GdkWindow* w = gtk_widget_get_window(s->window_);
  gdk_display_sync(gtk_widget_get_display(s->window_));
  GdkPixbuf* pixbuf = w == nullptr ? nullptr
                                   : gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w),
                                                                gdk_window_get_height(w));
  if (pixbuf == nullptr) {
    platform::stdlog::standard().writeLine(s->program_ + ": could not read the window's pixels");
    s->finish(false);
    return G_SOURCE_REMOVE;
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, s->path_.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string line = s->program_ + ": cannot write " + s->path_ + ": ";
    line += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    platform::stdlog::standard().writeLine(line);
  }
  s->finish(saved != FALSE);
  return G_SOURCE_REMOVE;
}

void Screenshot::finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  if (done_) done_(ok);
}

}  // namespace panel::gui
