#include "panel/terminal_window.h"

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "panel/terminal.h"

namespace panel {
namespace {

std::string describe(const terminal::Terminal& t) {
  return t.name + " (" + t.path + ")" + (t.fromEnvironment ? ", chosen by $TERMINAL" : "");
}

}  // namespace

TerminalWindow* TerminalWindow::build(gui::Node* window) {
  TerminalWindow* self = keepWhileOpen(window, std::make_unique<TerminalWindow>());
  if (self != nullptr) self->make(window);
  return self;
}

void TerminalWindow::make(gui::Node* window) {
  gui::Node* group = window->AddGroup("Terminal emulator");
  group->NewLabel(std::string("Opens a terminal in your home folder, ") + g_get_home_dir() + ".");
  choice_ = group->NewLabel("");
  openButton_ = group->AddButton("_Open terminal", gui::Mnemonic::Yes);
  openButton_->custom = [this](gui::Node*) { open(); };
  status_ = group->NewLabel("");
  showChoice();
}

void TerminalWindow::showChoice() {
  Outcome<terminal::Terminal> t = terminal::findTerminal();
  showText(choice_, t ? "Terminal: " + describe(t.value()) : t.error());
}

void TerminalWindow::open() {
  showChoice();
  Outcome<terminal::Started> t = terminal::openTerminal(
      {}, [this](const terminal::Exit& e) { showText(status_, "The terminal ended: " + e.text); });
  if (!t) {
    showText(status_, "Not opened: " + t.error());
    return;
  }
  showText(status_, "Opened " + t->terminal.name + " (process " + std::to_string(t->pid) + ")");
  std::erase_if(terminals_, [](const CallHandle& h) { return !h.pending(); });
  terminals_.push_back(std::move(t->exit));
}

}  // namespace panel
