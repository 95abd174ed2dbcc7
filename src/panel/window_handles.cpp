#include "panel/window_handles.h"

#include <panel-platform/structlog/logger.h>
#include <panel-platform/ui/ui.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace panel {
namespace {

// Work afterFirstFrame runs once, from whichever comes first: the first draw or the timer. Both
// hold it; the first to come takes the function out.
struct Deferred {
  std::function<void()> f;
  guint timer = 0;
};
using DeferredRef = std::shared_ptr<Deferred>;

// The longest afterFirstFrame waits for a frame: a window that is not drawn (on another
// workspace, under a compositor that holds it back, or a server too busy) still gets its work.
constexpr guint kLongestWaitMs = 1000;

void run(const DeferredRef& d) {
  if (d->timer != 0) {
    g_source_remove(d->timer);
    d->timer = 0;
  }
  std::function<void()> f = std::exchange(d->f, nullptr);
  if (!f) return;
  try {
    f();
  } catch (const std::exception& e) {
    platform::structlog::defaultLogger().log(platform::structlog::Level::Error,
                                             "the panel's deferred start failed",
                                             {{"reason", e.what()}});
  } catch (...) {
    platform::structlog::defaultLogger().log(platform::structlog::Level::Error,
                                             "the panel's deferred start failed");
  }
}

// Soon, on the main loop: at the default priority, so that a busy frame clock (whose paint runs
// above the default idle priority) cannot hold it back.
void runSoon(DeferredRef d) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        run(*static_cast<DeferredRef*>(data));
        return G_SOURCE_REMOVE;
      },
      new DeferredRef(std::move(d)), [](gpointer data) { delete static_cast<DeferredRef*>(data); });
}

gboolean onFirstDraw(GtkWidget* window, cairo_t*, gpointer data) {
  // Its closure goes with it, and its destroy notify hands the work on (see afterFirstFrame).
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
  auto d = std::make_shared<Deferred>();
  d->f = std::move(f);
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) {
    runSoon(std::move(d));
    return;
  }
  d->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLongestWaitMs,
      [](gpointer data) {
        const DeferredRef& ref = *static_cast<DeferredRef*>(data);
        ref->timer = 0;  // this source is ending
        run(ref);
        return G_SOURCE_REMOVE;
      },
      new DeferredRef(d), [](gpointer data) { delete static_cast<DeferredRef*>(data); });
  // The closure is destroyed when the handler is disconnected after the first draw, or with the
  // window where it never drew: either way the work is queued then, unless the timer ran it.
  g_signal_connect_data(
      w, "draw", G_CALLBACK(onFirstDraw), new DeferredRef(std::move(d)),
      [](gpointer data, GClosure*) {
        auto* ref = static_cast<DeferredRef*>(data);
        runSoon(std::move(*ref));
        delete ref;
      },
      G_CONNECT_AFTER);
}

void addCloseOnEscape(const gui::Node* window) noexcept {
  // libui's dialog marking gives exactly that, and nothing else once the window is shown (the
  // window manager's hint is taken only before).
  if (isOpen(window)) uiWindowSetDialog(window->uiWindow, 1);
}

}  // namespace panel
