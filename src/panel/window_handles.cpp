#include "panel/window_handles.h"

#include <panel-platform/structlog/logger.h>
#include <panel-platform/ui/ui.h>

#include <exception>
#include <utility>

namespace panel {
namespace {

using Deferred = std::function<void()>;

gboolean runDeferred(gpointer data) {
  try {
    (*static_cast<Deferred*>(data))();
  } catch (const std::exception& e) {
    platform::structlog::defaultLogger().log(platform::structlog::Level::Error,
                                             "the panel's deferred start failed",
                                             {{"reason", e.what()}});
  } catch (...) {
    platform::structlog::defaultLogger().log(platform::structlog::Level::Error,
                                             "the panel's deferred start failed");
  }
  return G_SOURCE_REMOVE;
}

// At the default idle priority: after the frame clock's paint, which runs above it.
void runWhenIdle(Deferred* f) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runDeferred, f,
                  [](gpointer data) { delete static_cast<Deferred*>(data); });
}

gboolean onFirstDraw(GtkWidget* window, cairo_t*, gpointer data) {
  // Its closure goes with it, and its destroy notify hands `data` on (see afterFirstFrame).
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onFirstDraw), data);
  return FALSE;
}

}  // namespace

GtkWindow* gtkWindowOf(const gui::Node* window) noexcept {
  if (window == nullptr || window->uiWindow == nullptr) return nullptr;
  return GTK_WINDOW(reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(window->uiWindow))));
}

bool isOpen(const gui::Node* window) noexcept {
  return gtkWindowOf(window) != nullptr;
}

void raise(const gui::Node* window) noexcept {
  if (GtkWindow* w = gtkWindowOf(window)) gtk_window_present(w);
}

void closeNow(const gui::Node* window) noexcept {
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) return;
  // What gtk_window_close queues, done at once: a delete event through GTK's own dispatch, which
  // asks the window's "delete-event" handlers (the toolkit's closing handler among them).
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.send_event = TRUE;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
    event->any.window = GDK_WINDOW(g_object_ref(gdk));
    gtk_main_do_event(event);
  } else {
    gboolean handled = FALSE;
    g_signal_emit_by_name(w, "delete-event", event, &handled);
  }
  gdk_event_free(event);
}

void afterFirstFrame(const gui::Node* window, std::function<void()> f) {
  auto* deferred = new Deferred(std::move(f));
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) {
    runWhenIdle(deferred);
    return;
  }
  // The closure is destroyed when the handler is disconnected after the first draw, or with the
  // window where it never drew: either way the work is queued then, once.
  g_signal_connect_data(
      w, "draw", G_CALLBACK(onFirstDraw), deferred,
      [](gpointer data, GClosure*) { runWhenIdle(static_cast<Deferred*>(data)); }, G_CONNECT_AFTER);
}

void addCloseOnEscape(const gui::Node* window) noexcept {
  // libui's dialog marking gives exactly that, and nothing else once the window is shown (the
  // window manager's hint is taken only before).
  if (isOpen(window)) uiWindowSetDialog(window->uiWindow, 1);
}

}  // namespace panel
