// panel-windows.so: the panel's windows, loaded by control-panel after its report (loader.cpp)
// and run through panel_windows_run (module.h) on the program's main thread.
//
// The module links no facility and none of the program's own libraries: every use of the
// loggers, the journal client, the GUI records and the profile registry resolves, when the module
// is loaded, against what the executable exports (src/panel/CMakeLists.txt), so both see one
// state. What only the windows need is inside the module: the node operations, libui's interface
// over GTK and GLib's log writer, and through them GTK, GLib and libayatana-appindicator.
//
// The C++ runtime. The optimised control-panel carries libstdc++ linked in (a faster start), and
// exports none of it; the module takes the shared libstdc++.so.6 like any shared object, so a
// process with windows holds two copies of the runtime (debug and sanitizer builds: one, the
// shared one). Exporting the program's copy instead would keep all of it, past --gc-sections,
// and export its symbols in every start, also those without a display; and the module needs
// parts of the runtime (more of the library, the unwinder's shared form) that the program does not
// link. Two copies are safe because of what crosses between them:
//   - memory: both copies' operator new and delete are malloc and free, so a std::string or a
//     node made on one side and released on the other is released where it was allocated;
//   - types: std::string, std::function, std::map and the rest are the same templates compiled
//     from the same headers, with one layout and one ABI (the cxx11 strings);
//   - exceptions never cross: every function of the program that the module calls reports errors
//     as values (the facilities' rule), the node operations catch what a callback throws, and
//     panel_windows_run catches everything before it returns to the program;
//   - the new-handler is per copy: the program hands its own over (Host::newHandler), and it is
//     installed here, so memory running out in the module ends the program the way it does in
//     the start-up.
// What each copy keeps to itself (its emergency exception pool, iostreams, the C++ locale) is
// nothing the two sides share.
#include "panel/module.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <panel-platform/glib_log/glib_log.h>
#include <panel-platform/structlog/logger.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "gui/node.h"
#include "log/log.h"
#include "panel/app.h"
#include "panel/tray.h"
#include "panel/watcher.h"
#include "panel/window_handles.h"

#ifndef PANEL_ICON_THEME_DIR
#error "PANEL_ICON_THEME_DIR: the icon theme directory relative to the executable's directory"
#endif

namespace panel::windows {
namespace {

namespace sl = platform::structlog;

// SIGINT and SIGTERM as GLib sources: the handler GLib installs only wakes the main loop, and
// what follows runs there.
struct SignalSource {
  int number;
  const char* name;
  App** app;
  guint id = 0;
};

gboolean onSignal(gpointer data) {
  auto* s = static_cast<SignalSource*>(data);
  sl::defaultLogger().log(sl::Level::Info, "closing the panel", {{"signal", s->name}});
  if (*s->app != nullptr) (*s->app)->end();
  return G_SOURCE_CONTINUE;
}

void flushEverything() {
  (void)sl::defaultLogger().flush();
  for (sl::Logger* l : {log::newlog, log::systemdlog}) {
    if (l != nullptr) (void)l->flush();
  }
}

// The display variables that are set, as fields.
std::vector<sl::Field> displayFields(const std::string& reason) {
  std::vector<sl::Field> fields;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      fields.emplace_back(*variable == 'D' ? "display" : "wayland_display", sl::Value(value));
    }
  }
  fields.emplace_back("reason", sl::Value(reason));
  return fields;
}

std::string iconThemeDir(const char* programDir) {
  if (programDir == nullptr) return {};
  gchar* dir = g_canonicalize_filename(PANEL_ICON_THEME_DIR, programDir);
  std::string out = g_file_test(dir, G_FILE_TEST_IS_DIR) ? dir : "";
  g_free(dir);
  return out;
}

int runPanel(const Host& host) {
  // GLib's messages through the program's default logger from the first one on.
  if (std::error_code ec = platform::glib_log::start()) {
    sl::defaultLogger().log(sl::Level::Warning, "GLib's messages keep GLib's own writer",
                            {{"reason", ec.message()}});
  }
  App* app = nullptr;
  SignalSource signals[] = {{SIGINT, "SIGINT", &app}, {SIGTERM, "SIGTERM", &app}};
  for (SignalSource& s : signals) s.id = g_unix_signal_add(s.number, onSignal, &s);

  int status = 0;
  if (std::string err = gui::StartToolkit(); !err.empty()) {
    const std::vector<sl::Field> fields = displayFields(err);
    sl::defaultLogger().log(sl::Level::Error, "the display refused the panel's windows", fields);
    status = 1;
  } else {
    const std::string icons = iconThemeDir(host.programDir);
    if (!icons.empty()) {
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
    }
    // The watcher logs each change itself; the main window follows it. Where the kernel's
    // notifications cannot be had, the window shows what could be read and stays as it is.
    Watcher watcher;
    if (std::error_code ec = watcher.start()) {
      sl::defaultLogger().log(sl::Level::Warning, "cannot follow the host's links and addresses",
                              {{"error", ec}});
    }
    App panel(watcher.state(), icons);
    watcher.onChange([&panel](const HostState& now, const Change&) { panel.hostChanged(now); });
    // The windows' icon, loaded from the theme, once the main window has shown what it shows:
    // GTK gives it to every window there is and every one made later.
    afterFirstFrame(panel.mainWindow()->node(),
                    [] { gtk_window_set_default_icon_name(Tray::kIcon); });
    app = &panel;
    panel.run();
    app = nullptr;
  }
  for (SignalSource& s : signals) g_source_remove(s.id);
  return status;
}

}  // namespace
}  // namespace panel::windows

extern "C" __attribute__((visibility("default"))) void panel_windows_run(
    const panel::windows::Host* host, panel::windows::Outcome* outcome) noexcept {
  using namespace panel::windows;
  *outcome = Outcome{};
  if (host == nullptr || host->size != sizeof(Host) || host->version != kInterfaceVersion) {
    outcome->refused = "interface";
    return;
  }
  if (const char* other = firstDifference(viewsHere(), host->views)) {
    outcome->refused = other;
    return;
  }
  std::set_new_handler(host->newHandler);
  try {
    outcome->status = runPanel(*host);
  } catch (const std::exception& e) {
    sl::defaultLogger().log(sl::Level::Error, "the panel's windows failed", {{"reason", e.what()}});
    outcome->status = 1;
  } catch (...) {
    sl::defaultLogger().log(sl::Level::Error, "the panel's windows failed");
    outcome->status = 1;
  }
  flushEverything();
}
