// panel-task-windows: every task window of the panel open at once, as the panel opens them, for
// a screen reader's walk of them (scripts/atspi-walk) in the task windows' tests. Ends when the
// last window is closed, or when it is ended.
#include <panel-platform/ui/ui.h>

#include <cstdio>
#include <string>

#include "gui/gui.h"
#include "gui/node.h"
#include "panel/task_windows.h"

int main() {
  namespace gui = panel::gui;
  gui::init();
  if (std::string err = gui::StartToolkit(); !err.empty()) {
    std::fprintf(stderr, "panel-task-windows: %s\n", err.c_str());
    return 77;
  }
  panel::TaskWindows tasks;
  gui::Config.Exit = [&tasks](gui::Node*) {
    // The window that closes is still open here: the last one leaves one.
    if (tasks.openWindows().size() <= 1) uiQuit();
  };
  for (std::string_view task : panel::kTasks) (void)tasks.open(task);
  uiMain();
  return 0;
}
