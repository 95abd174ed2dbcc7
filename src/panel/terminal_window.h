// The Terminal task: the user's terminal emulator, opened in the home directory.
//
//   gui::Node* w = gui::Root()->Window("Terminal");
//   panel::TerminalWindow::build(w);   // which terminal it would open, and "Open terminal"
//
// The window says which terminal "Open terminal" starts ($TERMINAL, else x-terminal-emulator,
// else the first of a short list: terminal.h), or, where none is found, that none is, in words;
// it looks again at each click, so a terminal installed meanwhile is found. The terminal starts
// from an argument vector in the home directory, never through a shell. The status line says
// what was started and, later, how it ended.
//
// Main thread only; the object belongs to the window (task_content.h): closed, the window drops
// the exit callbacks of the terminals it started (the terminals go on).
#pragma once

#include <vector>

#include "gui/structs.h"
#include "panel/pending.h"
#include "panel/task_content.h"

namespace panel {

class TerminalWindow : public TaskContent {
 public:
  static TerminalWindow* build(gui::Node* window);

  // What "Open terminal" does.
  void open();
  // Shows which terminal would be opened now.
  void showChoice();

  [[nodiscard]] gui::Node* choice() const noexcept { return choice_; }
  [[nodiscard]] gui::Node* openButton() const noexcept { return openButton_; }
  [[nodiscard]] gui::Node* status() const noexcept { return status_; }

 private:
  void make(gui::Node* window);

  gui::Node* choice_ = nullptr;
  gui::Node* openButton_ = nullptr;
  gui::Node* status_ = nullptr;
  std::vector<CallHandle> terminals_;
};

}  // namespace panel
