// The Names task: a name looked up to its addresses, or an address to its name, in the background,
// and the resolver configuration the lookups use.
//
//   gui::Node* w = gui::Root()->Window("Names");
//   panel::NamesWindow* names = panel::NamesWindow::build(w);
//   // the user types "printer.lan" and presses Enter, or Alt+L: the table lists its addresses
//
// The window: "Name or address:" and its entry, "Look up", a status line in words ("Looking up
// printer.lan…", "printer.lan: 2 addresses", "Cannot look up nope.lan: Name or service not
// known"), a table of the answer (address and name), and the name servers and search domains of
// the resolver's configuration file, read again whenever the file changes.
//
// A text that is an IP address (v4 or v6) is looked up to its name, anything else as a name
// (names.h says how, and what it logs). A new lookup replaces one still running, and closing the
// window cancels it: its answer never reaches the window. The main loop never waits for a lookup.
//
// Main thread only; the object belongs to the window (task_content.h) and goes with it.
#pragma once

#include <string>

#include "gui/structs.h"
#include "panel/pending.h"
#include "panel/resolv_conf.h"
#include "panel/task_content.h"

namespace panel {

class NamesWindow : public TaskContent {
 public:
  struct Options {
    std::string resolvConf = "/etc/resolv.conf";
  };

  // Builds the content into `window` (an open window node); the object, owned by the window, or
  // null where the window is not open.
  static NamesWindow* build(gui::Node* window, Options options);
  static NamesWindow* build(gui::Node* window) { return build(window, Options{}); }

  // What "Look up" does: looks up the entry's text.
  void lookUp();

  // The controls, for the window's tests.
  [[nodiscard]] gui::GuiEntry* query() const noexcept { return query_; }
  [[nodiscard]] gui::Node* lookUpButton() const noexcept { return lookUpButton_; }
  [[nodiscard]] gui::Node* status() const noexcept { return status_; }
  [[nodiscard]] gui::GuiTable* results() const noexcept { return results_; }
  [[nodiscard]] gui::Node* nameServers() const noexcept { return nameServers_; }
  [[nodiscard]] gui::Node* searchDomains() const noexcept { return searchDomains_; }
  [[nodiscard]] gui::Node* resolverError() const noexcept { return resolverError_; }
  // Whether a lookup is running.
  [[nodiscard]] bool busy() const { return lookup_.pending(); }

  explicit NamesWindow(Options options);

 private:
  void make(gui::Node* window);
  void showResolver(const ResolverConfig& config);

  gui::GuiEntry* query_ = nullptr;
  gui::Node* lookUpButton_ = nullptr;
  gui::Node* status_ = nullptr;
  gui::GuiTable* results_ = nullptr;
  gui::Node* nameServers_ = nullptr;
  gui::Node* searchDomains_ = nullptr;
  gui::Node* resolverError_ = nullptr;
  ResolvConfMonitor resolver_;
  CallHandle lookup_;  // last: cancelled first, while the nodes are still known
};

}  // namespace panel
