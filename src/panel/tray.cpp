#include "panel/tray.h"

#include <dlfcn.h>
#include <libayatana-appindicator/app-indicator.h>
#include <panel-platform/structlog/logger.h>

#include <exception>
#include <type_traits>
#include <utility>

#include "panel/task_windows.h"

namespace panel {
namespace {

namespace sl = platform::structlog;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// libayatana-appindicator3, loaded when the first tray host appears (after the main window's
// first frame) rather than with the module: loading and relocating it and what it needs cost
// about 7 ms, which would come before the main window showed. Only its types come from its
// header; its functions are looked up here.
struct Indicators {
  decltype(&app_indicator_new) make;
  decltype(&app_indicator_new_with_path) makeWithPath;
  decltype(&app_indicator_set_title) setTitle;
  decltype(&app_indicator_set_menu) setMenu;
  decltype(&app_indicator_set_status) setStatus;
};

constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

// The library's functions, loaded on the first call (and kept: it is never unloaded); null,
// said once in a warning line, where it or one of them is missing.
const Indicators* indicators() {
  static bool tried = false;
  static Indicators found{};
  static bool ok = false;
  if (tried) return ok ? &found : nullptr;
  tried = true;
  void* library = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);
  const char* missing = nullptr;
  const auto look = [&](auto& fn, const char* name) {
    if (library == nullptr || missing != nullptr) return;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
    if (fn == nullptr) missing = name;
  };
  look(found.make, "app_indicator_new");
  look(found.makeWithPath, "app_indicator_new_with_path");
  look(found.setTitle, "app_indicator_set_title");
  look(found.setMenu, "app_indicator_set_menu");
  look(found.setStatus, "app_indicator_set_status");
  ok = library != nullptr && missing == nullptr;
  if (!ok) {
    const char* why = dlerror();
    sl::defaultLogger().log(
        sl::Level::Warning, "the panel has no tray icon: its library is missing",
        {{"library", kIndicatorLibrary},
         {"reason", why != nullptr ? why : (missing != nullptr ? missing : "")}});
  }
  return ok ? &found : nullptr;
}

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
  // Made once; the indicator itself registers again with every later watcher. Without its
  // library there is no item, and the host keeps nothing of the panel: no tray, as far as
  // closing the main window goes.
  if (tray->indicator_ == nullptr) tray->makeItem();
  tray->setPresent(tray->indicator_ != nullptr);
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
  const Indicators* lib = indicators();
  if (lib == nullptr) return;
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
          ? lib->make(kId, kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : lib->makeWithPath(kId, kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                              iconThemeDir_.c_str());
  lib->setTitle(indicator, "Control Panel");
  lib->setMenu(indicator, GTK_MENU(menu_));
  lib->setStatus(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = G_OBJECT(indicator);
}

}  // namespace panel
