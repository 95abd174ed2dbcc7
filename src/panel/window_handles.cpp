#include "panel/window_handles.h"

#include <panel-platform/ui/ui.h>

namespace panel {
namespace {

gboolean closeOnShortcut(GtkAccelGroup*, GObject* window, guint, GdkModifierType) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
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

void addCloseShortcut(const gui::Node* window) noexcept {
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_accel_group_connect(group, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(closeOnShortcut), nullptr, nullptr));
  gtk_window_add_accel_group(w, group);
  g_object_unref(group);
}

void addCloseOnEscape(const gui::Node* window) noexcept {
  // libui's dialog marking gives exactly that, and nothing else once the window is shown (the
  // window manager's hint is taken only before).
  if (isOpen(window)) uiWindowSetDialog(window->uiWindow, 1);
}

}  // namespace panel
