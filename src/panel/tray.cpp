#include "panel/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <panel-platform/structlog/logger.h>

#include <exception>
#include <utility>

#include "panel/task_windows.h"

namespace panel {
namespace {

namespace sl = platform::structlog;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// What one menu item does: show the panel, open a task, or quit.
struct Item {
  enum Kind { Show, Task, Quit };
  const Tray::Actions* actions;
  Kind kind;
  std::string_view task;
};

void activate(const Item& item) {
  switch (item.kind) {
    case Item::Show:
      if (item.actions->show) item.actions->show();
      break;
    case Item::Task:
      if (item.actions->task) item.actions->task(item.task);
      break;
    case Item::Quit:
      if (item.actions->quit) item.actions->quit();
      break;
  }
}

// GTK's callback: nothing may unwind through its C frames.
void onActivate(GtkMenuItem*, gpointer data) {
  try {
    activate(*static_cast<const Item*>(data));
  } catch (const std::exception& e) {
    sl::defaultLogger().log(sl::Level::Error, "a tray menu item failed", {{"reason", e.what()}});
  } catch (...) {
    sl::defaultLogger().log(sl::Level::Error, "a tray menu item failed");
  }
}

void append(GtkWidget* menu, const char* label, Item item) {
  GtkWidget* w = gtk_menu_item_new_with_label(label);
  g_signal_connect_data(
      w, "activate", G_CALLBACK(onActivate), new Item(item),
      [](gpointer data, GClosure*) { delete static_cast<Item*>(data); }, GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
}

void appendSeparator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

}  // namespace

Tray::Tray(Actions actions, std::string iconThemeDir)
    : actions_(std::move(actions)), iconThemeDir_(std::move(iconThemeDir)) {
  cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, &Tray::onBus, this);
}

Tray::~Tray() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  if (bus_ != nullptr) {
    // Out before the program ends: the replies still queued, among them the reply to the menu
    // event that chose Quit, which the host would otherwise see go unanswered.
    (void)g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void Tray::onBus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled: the Tray is gone, and `self` with it.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      sl::defaultLogger().log(sl::Level::Warning, "no session bus: the panel has no tray icon",
                              {{"reason", error->message}});
    }
    g_error_free(error);
    return;
  }
  auto* tray = static_cast<Tray*>(self);
  tray->bus_ = bus;
  // The item is made once a watcher is there (onAppeared): the panel knows of the host before
  // the host knows of the item. Without a watcher, an indicator would fall back to an icon of
  // GTK's own (GtkStatusIcon) in an XEmbed tray, which the panel does not count as a tray.
  tray->watch_ =
      g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Tray::onAppeared, &Tray::onVanished, tray, nullptr);
}

void Tray::onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  tray->setPresent(true);
  // Made once; the indicator itself registers again with every later watcher.
  if (tray->indicator_ == nullptr) tray->makeItem();
}

void Tray::onVanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<Tray*>(self)->setPresent(false);
}

void Tray::setPresent(bool present) {
  if (present == present_) return;
  present_ = present;
  if (actions_.hostChanged) actions_.hostChanged(present);
}

void Tray::makeItem() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  append(menu_, "Show panel", {&actions_, Item::Show, {}});
  appendSeparator(menu_);
  for (std::string_view task : kTasks) {
    append(menu_, std::string(task).c_str(), {&actions_, Item::Task, task});
  }
  appendSeparator(menu_);
  append(menu_, "Quit", {&actions_, Item::Quit, {}});
  gtk_widget_show_all(menu_);

  AppIndicator* indicator =
      iconThemeDir_.empty()
          ? app_indicator_new(kId, kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : app_indicator_new_with_path(kId, kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        iconThemeDir_.c_str());
  app_indicator_set_title(indicator, "Control Panel");
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(indicator);
}

}  // namespace panel
