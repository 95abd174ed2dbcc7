#include "panel/task_content.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "panel/window_handles.h"

namespace panel {
namespace {

struct Holder {
  std::unique_ptr<TaskContent> content;
};

// The content goes when the window is destroyed, inside gtk_widget_destroy: while the window
// closes, before anything else can run on the main loop.
void windowDestroyed(GtkWidget*, gpointer holder) {
  static_cast<Holder*>(holder)->content.reset();
}

void deleteHolder(gpointer holder, GClosure*) {
  delete static_cast<Holder*>(holder);
}

void activated(GtkEntry*, gpointer data) {
  auto& f = *static_cast<std::function<void()>*>(data);
  // The callback may close the window, which disconnects this handler and frees `f`: a copy runs.
  std::function<void()> run = f;
  if (run) run();
}

void destroyCallback(gpointer data, GClosure*) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

namespace internal {

bool handToWindow(const gui::Node* window, std::unique_ptr<TaskContent> content) {
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) return false;
  g_signal_connect_data(w, "destroy", G_CALLBACK(windowDestroyed), new Holder{std::move(content)},
                        deleteHolder, GConnectFlags(0));
  return true;
}

}  // namespace internal

void onActivate(const gui::GuiEntry* entry, std::function<void()> activate) {
  if (entry == nullptr || entry->UiEntry == nullptr) return;
  auto* widget = reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(entry->UiEntry)));
  g_signal_connect_data(widget, "activate", G_CALLBACK(activated),
                        new std::function<void()>(std::move(activate)), destroyCallback,
                        GConnectFlags(0));
}

void atLeast(const gui::Node* window, int width, int height) {
  GtkWindow* w = gtkWindowOf(window);
  if (w == nullptr) return;
  int now = 0;
  int nowHeight = 0;
  gtk_window_get_size(w, &now, &nowHeight);
  GdkRectangle area{0, 0, width, height};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  if (GdkMonitor* m = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr) {
    gdk_monitor_get_workarea(m, &area);
  }
  gtk_window_resize(w, std::max(now, std::min(width, area.width)),
                    std::max(nowHeight, std::min(height, area.height)));
}

std::string entryText(const gui::GuiEntry* entry) {
  return entry == nullptr || entry->N == nullptr ? std::string() : entry->N->GetText();
}

void showText(gui::Node* n, const std::string& text) {
  if (n == nullptr) return;
  // A window that is gone has no controls to show it: nothing to report.
  (void)n->SetText(text);
}

}  // namespace panel
