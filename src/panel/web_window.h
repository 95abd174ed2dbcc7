// The Web task: a web address opened with the desktop's default handler (the user's browser).
//
//   gui::Node* w = gui::Root()->Window("Web");
//   panel::WebWindow::build(w);   // "Address:", Open, and a status line
//
// Only http and https addresses are opened (web.h: GIO's default handler, the address as one
// argument, no shell); anything else is refused with the reason in the status line, and nothing
// is started. The status line says what happened in words: "Opening …", "Opened …", or why not.
//
// Main thread only; the object belongs to the window (task_content.h): closed, the window drops
// the result of a launch still under way.
#pragma once

#include "gui/structs.h"
#include "panel/pending.h"
#include "panel/task_content.h"

namespace panel {

class WebWindow : public TaskContent {
 public:
  static WebWindow* build(gui::Node* window);

  // What "Open" does: opens the entry's address.
  void open();

  [[nodiscard]] gui::GuiEntry* address() const noexcept { return address_; }
  [[nodiscard]] gui::Node* openButton() const noexcept { return openButton_; }
  [[nodiscard]] gui::Node* status() const noexcept { return status_; }

 private:
  void make(gui::Node* window);

  gui::GuiEntry* address_ = nullptr;
  gui::Node* openButton_ = nullptr;
  gui::Node* status_ = nullptr;
  CallHandle launch_;
};

}  // namespace panel
