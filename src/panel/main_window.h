// The panel's main window: this host at a glance (its name; each interface with its state and
// addresses; the resolver's name servers and search domains) and one button per task.
//
//   panel::MainWindow main(host, [&](std::string_view task) { tasks.open(task); });
//   watcher.observe([&](const panel::HostState& now) { main.update(now); });
//
// The window is a node under gui::Root(), titled Config.Title, or "Control Panel" where that is
// empty, and built with the node operations only; closing it goes through Config.Exit like every
// window's (the panel decides whether that hides the panel or ends it, see App). Once it is
// closed, update() changes nothing and the object only remembers it; a new MainWindow shows the
// panel again. Main thread only; needs the toolkit started.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/structs.h"
#include "panel/host_state.h"

namespace panel {

// What the window shows of an interface's state: "up", "down", "no carrier" (up, but without a
// working link), with the kernel's operational state after it where that says more
// ("up (unknown)" for a loopback, which reports no state of its own).
[[nodiscard]] std::string interfaceStateText(const Interface& i);
// The text of a task's button in the main window, its mnemonic marked ("_Names": Alt+N clicks it):
// no two tasks share a mnemonic. "" for a name that is not one of kTasks.
[[nodiscard]] std::string_view taskButtonText(std::string_view task) noexcept;
// Its addresses, one "address/prefix" a line in the kernel's order; "none" without any.
[[nodiscard]] std::string addressesText(const Interface& i);
// The name servers, one a line; "none" without any.
[[nodiscard]] std::string nameServersText(const ResolverConfig& r);
// The search domains, separated by spaces; "none" without any.
[[nodiscard]] std::string searchDomainsText(const ResolverConfig& r);

class MainWindow {
 public:
  // The default title, where Config.Title is empty.
  static constexpr std::string_view kTitle = "Control Panel";

  // Builds and shows the window showing `host`. `openTask` runs with the task's name (one of
  // kTasks) when its button is clicked.
  MainWindow(const HostState& host, std::function<void(std::string_view task)> openTask);

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows `host` instead of what the window showed: every text is set afresh, and the interface
  // table grows by rows as needed (rows no longer needed are left empty).
  void update(const HostState& host);

  // The window's node (never null; its window may be closed).
  [[nodiscard]] gui::Node* node() const noexcept { return window_; }
  // Whether the window is there (not closed).
  [[nodiscard]] bool open() const noexcept;

 private:
  void setText(gui::Node* n, const std::string& text);

  gui::Node* window_ = nullptr;
  gui::Node* hostname_ = nullptr;
  gui::Node* interfaces_ = nullptr;  // the table box: a header row, then a row per interface
  std::vector<std::array<gui::Node*, 3>> rows_;
  gui::Node* nameServers_ = nullptr;
  gui::Node* searchDomains_ = nullptr;
  gui::Node* resolverError_ = nullptr;
};

}  // namespace panel
