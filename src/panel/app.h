// The panel once the toolkit runs: the main window, the task windows, the tray icon, and what
// closing a window means.
//
//   panel::App app(watcher.state(), iconThemeDir);
//   app.run();                  // until Quit, a signal, or the main window closed without a tray
//
// Closing rules (Config.Exit): a task window just goes. The main window, while a tray host is
// there (Tray::hostPresent), goes and the panel stays in the tray, whose "Show panel" brings a new
// main window showing the same host; without a tray host, closing it ends the panel. A tray host
// that goes away while the main window is closed brings the main window back, so that the panel
// is never left with nothing to show it. "Quit" and end() close every window and end the main
// loop.
//
// One App at a time; it owns Config.Exit while it lives. Main thread only; needs the toolkit
// started.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/structs.h"
#include "panel/host_state.h"
#include "panel/main_window.h"
#include "panel/task_windows.h"
#include "panel/tray.h"

namespace panel {

class App {
 public:
  // Shows the main window for `host`, and starts the tray (see Tray for `iconThemeDir`) once the
  // window's first frame is drawn: until then tray() is null and closing the main window ends
  // the panel, as it does while no tray host is known.
  App(HostState host, std::string iconThemeDir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the main loop until the panel ends.
  void run();

  // Shows the main window (a new one where it was closed), in front of the others.
  void showMain();
  // Opens a task's window, or raises it.
  void openTask(std::string_view name);
  // Closes every window and ends the main loop, once: later calls do nothing.
  void end() { end(nullptr); }
  // The host as it is now: the main window shows it, and a main window made later starts from it.
  void hostChanged(const HostState& host);

  [[nodiscard]] const MainWindow* mainWindow() const noexcept { return main_.get(); }
  [[nodiscard]] const TaskWindows& tasks() const noexcept { return tasks_; }
  // Null until the tray has started.
  [[nodiscard]] const Tray* tray() const noexcept { return tray_.get(); }
  [[nodiscard]] bool ending() const noexcept { return ending_; }

 private:
  // `closing`: a window whose closing handler is running, which must not be closed again.
  void end(gui::Node* closing);
  void closing(gui::Node* window);
  void trayHostChanged(bool present);
  void startTray(std::string iconThemeDir);

  HostState host_;
  std::unique_ptr<MainWindow> main_;
  TaskWindows tasks_;
  std::unique_ptr<Tray> tray_;
  bool ending_ = false;
  // Held while the App lives: work it deferred checks it before it runs.
  std::shared_ptr<App*> self_ = std::make_shared<App*>(this);
};

}  // namespace panel
