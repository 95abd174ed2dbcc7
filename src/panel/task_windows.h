// The panel's tasks, each in a window of its own that the main window's buttons and the tray's
// menu open: one window per task, opened on the first request and raised on every later one
// while it is open.
//
//   panel::TaskWindows tasks;
//   tasks.open("Names");    // a new window titled "Names"
//   tasks.open("Names");    // the same window, raised
//
// Names, SSH, Web and Terminal show their tasks (names_window.h, ssh_window.h, web_window.h,
// terminal_window.h); DNS update and Resets show, for now, a placeholder that says their content
// comes next; Debug shows the panel's own node tree (DebugTab).
// Each window is a node under gui::Root(), and closing one goes through Config.Exit like every
// window's (see App). Main thread only; needs the toolkit started.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/structs.h"

namespace panel {

// The tasks, in the order the main window and the tray's menu list them.
inline constexpr std::array<std::string_view, 7> kTasks = {"Names", "DNS update", "Resets", "SSH",
                                                           "Web",   "Terminal",   "Debug"};

// Whether `name` is one of kTasks.
[[nodiscard]] bool isTask(std::string_view name) noexcept;

class TaskWindows {
 public:
  // Opens task `name`'s window, or raises it where it is open; its node. Null for a name that is
  // not a task (nothing is opened), or where the window could not be made (the node operations
  // said why).
  gui::Node* open(std::string_view name);

  // The open window of task `name`, or null.
  [[nodiscard]] gui::Node* window(std::string_view name) const;

  // The task windows that are open, in the order of kTasks.
  [[nodiscard]] std::vector<gui::Node*> openWindows() const;

 private:
  std::map<std::string, gui::Node*, std::less<>> windows_;
};

}  // namespace panel
