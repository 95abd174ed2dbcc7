// The panel's tray icon and its menu: a StatusNotifierItem ("control-panel", our own icon) whose
// menu (com.canonical.dbusmenu) offers "Show panel", one item per task (kTasks) and "Quit".
//
//   panel::Tray tray({.show = ..., .task = ..., .quit = ..., .hostChanged = ...}, iconThemeDir);
//   if (!tray.hostPresent()) { /* closing the main window ends the panel */ }
//
// Made with libayatana-appindicator (Debian's libayatana-appindicator3): it speaks both protocols
// over GDBus, registers the item with whatever owns org.kde.StatusNotifierWatcher (again after a
// new watcher appears), and exports the GtkMenu as a dbusmenu; what remains ours is the menu and
// whether anyone shows the item. The item is made when a watcher first appears, and stays: no
// watcher, no item (and none of the indicator's fallback to an XEmbed icon). That is whether
// org.kde.StatusNotifierWatcher has an owner on the session bus, followed through NameOwnerChanged
// (g_bus_watch_name): hostPresent() says it, and hostChanged runs on every change. No session bus:
// one warning through the default structured logger, no item, and no host ever.
//
// The actions run on the main loop's thread. Main thread only; needs the toolkit started.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace panel {

class Tray {
 public:
  struct Actions {
    std::function<void()> show;                     // "Show panel"
    std::function<void(std::string_view)> task;     // a task's item, with the task's name
    std::function<void()> quit;                     // "Quit"
    std::function<void(bool present)> hostChanged;  // a tray host came or went
  };

  // The item's id and icon name (the icon is installed as hicolor/scalable/apps/<name>.svg).
  static constexpr const char* kId = "control-panel";
  static constexpr const char* kIcon = "control-panel";

  // Starts connecting to the session bus; the item is made once connected. `iconThemeDir` (may be
  // empty) is where a host looks for the icon first: the icons/ directory the program's icon is
  // installed under.
  Tray(Actions actions, std::string iconThemeDir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray host (the watcher's name has an owner) is known to be there now.
  [[nodiscard]] bool hostPresent() const noexcept { return present_; }

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer self);
  static void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void onVanished(GDBusConnection*, const gchar*, gpointer self);
  void makeItem();
  void setPresent(bool present);

  Actions actions_;
  std::string iconThemeDir_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;
  bool present_ = false;
};

}  // namespace panel
