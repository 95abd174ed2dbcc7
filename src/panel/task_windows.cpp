/*
 * Keeps at most one open window per task and finds it again by name. open rejects unknown names,
 * asks window for a live node and goes to makeWindow only when there is none. Entries of closed
 * windows stay in windows_, so window tests isOpen before it returns a node.
 */
#include "panel/task_windows.h"

#include <algorithm>
#include <string>

#include "gui/node.h"
#include "panel/names_window.h"
#include "panel/ssh_window.h"
#include "panel/terminal_window.h"
#include "panel/web_window.h"
#include "panel/window_handles.h"

namespace panel {
namespace {

gui::Node* makeWindow(std::string_view name) {
  gui::Node* w = gui::Root()->Window(name);
  if (!isOpen(w)) return nullptr;
  if (name == "Debug") {
    w->DebugTab("Node tree");
  } else if (name == "Names") {
    NamesWindow::build(w);
  } else if (name == "SSH") {
    SshWindow::build(w);
  } else if (name == "Web") {
    WebWindow::build(w);
  } else if (name == "Terminal") {
    TerminalWindow::build(w);
  } else {
    w->NewLabel(std::string(name) + ": this window's content comes next.");
  }
  addCloseOnEscape(w);
  return w;
}

}  // namespace

bool isTask(std::string_view name) noexcept {
  return std::find(kTasks.begin(), kTasks.end(), name) != kTasks.end();
}

gui::Node* TaskWindows::open(std::string_view name) {
  if (!isTask(name)) return nullptr;
  if (gui::Node* w = window(name)) {
    raise(w);
    return w;
  }
  gui::Node* w = makeWindow(name);
  // Assigns rather than inserts: after a close the name still maps to the old node, which a plain
  // insert would keep.
  if (w != nullptr) windows_.insert_or_assign(std::string(name), w);
  return w;
}

gui::Node* TaskWindows::window(std::string_view name) const {
  auto it = windows_.find(name);
  return it != windows_.end() && isOpen(it->second) ? it->second : nullptr;
}

std::vector<gui::Node*> TaskWindows::openWindows() const {
  std::vector<gui::Node*> out;
  // Walks kTasks because the map would give alphabetical order.
  for (std::string_view name : kTasks) {
    if (gui::Node* w = window(name)) out.push_back(w);
  }
  return out;
}

}  // namespace panel
