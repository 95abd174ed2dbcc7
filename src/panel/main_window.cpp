/*
 * Builds the main window's node tree once, then only rewrites label texts. The constructor keeps
 * pointers to the labels whose text varies and fills them through the same update() that later
 * host states go through. The text functions turn host data into strings without touching the
 * window. Button clicks leave through the openTask callback, with the task's name.
 */
#include "panel/main_window.h"

#include <array>
#include <memory>
#include <utility>

#include "gui/gui.h"
#include "gui/node.h"
#include "panel/task_windows.h"
#include "panel/window_handles.h"

namespace panel {
namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  if (items.empty()) return "none";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// One letter each, none taken twice in the window (DNS update and Debug would both want D).
constexpr std::array<std::pair<std::string_view, std::string_view>, kTasks.size()> kButtonTexts = {{
    {"Names", "_Names"},
    {"DNS update", "DNS _update"},
    {"Resets", "_Resets"},
    {"SSH", "_SSH"},
    {"Web", "_Web"},
    {"Terminal", "_Terminal"},
    {"Debug", "_Debug"},
}};

}  // namespace

std::string_view taskButtonText(std::string_view task) noexcept {
  // The table is sized by kTasks, but a missing row would still compile as an empty pair, so a new
  // task needs its own row here or its button gets no text.
  for (const auto& [name, text] : kButtonTexts) {
    if (name == task) return text;
  }
  return {};
}

std::string interfaceStateText(const Interface& i) {
  // Not being up wins over running, so a downed interface is "down" whatever its running flag
  // says.
  const std::string state = !i.up ? "down" : i.running ? "up" : "no carrier";
  // The kernel's word is added only when it differs: up and running with "up" stays "up", while up
  // without running and with "down" gives "no carrier (down)".
  if (i.operState.empty() || i.operState == state) return state;
  return state + " (" + i.operState + ")";
}

std::string addressesText(const Interface& i) {
  std::vector<std::string> lines;
  lines.reserve(i.addresses.size());
  for (const InterfaceAddress& a : i.addresses) lines.push_back(a.withPrefix());
  return joined(lines, "\n");
}

std::string nameServersText(const ResolverConfig& r) {
  return joined(r.nameservers, "\n");
}

std::string searchDomainsText(const ResolverConfig& r) {
  return joined(r.search, " ");
}

MainWindow::MainWindow(const HostState& host, std::function<void(std::string_view)> openTask) {
  window_ = gui::Root()->Window(gui::Config.Title.empty() ? kTitle : gui::Config.Title);

  gui::Node* hostGroup = window_->AddGroup("This host");
  gui::Node* hostTable = hostGroup->AddTableBox("host", 2);
  hostTable->NewLabel("Host name:");
  hostname_ = hostTable->NewLabel("");
  // The value labels' texts change; their names say in the node tree what they show.
  hostname_->SetName("host name");

  interfaces_ = window_->AddGroup("Interfaces")->AddTableBox("interfaces", 3);
  // The table has three columns and cells are added in order, so the headings fill the first row
  // and each later group of three labels makes one interface row.
  for (const char* heading : {"Interface", "State", "Addresses"}) interfaces_->NewLabel(heading);

  gui::Node* resolver = window_->AddGroup("Resolver");
  gui::Node* resolverTable = resolver->AddTableBox("resolver", 2);
  resolverTable->NewLabel("Name servers:");
  nameServers_ = resolverTable->NewLabel("");
  nameServers_->SetName("name servers");
  resolverTable->NewLabel("Search domains:");
  searchDomains_ = resolverTable->NewLabel("");
  searchDomains_->SetName("search domains");
  resolverError_ = resolver->NewLabel("");
  resolverError_->SetName("resolver error");

  gui::Node* buttons = window_->AddHorizontalBox("tasks");
  // All the button handlers share one callback object, and each holds a reference to it. They
  // capture no pointer to this MainWindow, so a click doesn't rely on the object still existing.
  auto shared = std::make_shared<std::function<void(std::string_view)>>(std::move(openTask));
  for (std::string_view task : kTasks) {
    buttons->AddButton(taskButtonText(task), gui::Mnemonic::Yes)->custom = [shared,
                                                                            task](gui::Node*) {
      // An empty openTask is allowed: the click then does nothing, where calling it would throw.
      if (*shared) (*shared)(task);
    };
  }
  // Comes last because update() writes through the label pointers set above.
  update(host);
}

bool MainWindow::open() const noexcept {
  return isOpen(window_);
}

void MainWindow::setText(gui::Node* n, const std::string& text) {
  // The window is open (update checks), so each label has its control: nothing to report.
  (void)n->SetText(text);
}

void MainWindow::update(const HostState& host) {
  // Must come before any write, because setText discards whatever SetText reports.
  if (!open()) return;
  setText(hostname_, host.hostname.empty() ? "unknown" : host.hostname);
  // Rows are only ever added, so rows_ holds the largest interface count shown so far. Names count
  // from 1: with two rows present, a third interface adds "interface 3 name", "interface 3 state"
  // and "interface 3 addresses".
  while (rows_.size() < host.interfaces.size()) {
    const std::string row = "interface " + std::to_string(rows_.size() + 1);
    std::array<gui::Node*, 3> labels{};
    const char* const fields[] = {" name", " state", " addresses"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i] = interfaces_->NewLabel("");
      labels[i]->SetName(row + fields[i]);
    }
    rows_.push_back(labels);
  }
  // Goes over every row, not just every interface: with three rows and one interface, rows 1 and 2
  // are blanked so that no old data stays visible.
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const bool used = r < host.interfaces.size();
    setText(rows_[r][0], used ? host.interfaces[r].name : "");
    setText(rows_[r][1], used ? interfaceStateText(host.interfaces[r]) : "");
    setText(rows_[r][2], used ? addressesText(host.interfaces[r]) : "");
  }
  setText(nameServers_, nameServersText(host.resolver));
  setText(searchDomains_, searchDomainsText(host.resolver));
  // Written on each update, so an earlier error disappears once the resolver's configuration reads
  // without one.
  setText(resolverError_,
          host.resolver.error.empty()
              ? std::string()
              : "The resolver's configuration cannot be read: " + host.resolver.error);
}

}  // namespace panel
