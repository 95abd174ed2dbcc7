/*
 * Builds a window's lookup form and resolver summary, then keeps both current through callbacks.
 * The button and the entry's activation both run lookUp(), which picks a forward or reverse lookup
 * from the text and holds the running one in lookup_. The answer's callback writes the status line
 * and the table. The resolver labels are filled separately, by showResolver(), at build time and
 * on each change the monitor reports.
 */
#include "panel/names_window.h"

#include <gio/gio.h>
#include <panel-platform/structlog/logger.h>

#include <memory>
#include <utility>
#include <vector>

#include "panel/main_window.h"
#include "panel/names.h"

namespace panel {

NamesWindow::NamesWindow(Options options) : resolver_(std::move(options.resolvConf)) {}

NamesWindow* NamesWindow::build(gui::Node* window, Options options) {
  NamesWindow* self = keepWhileOpen(window, std::make_unique<NamesWindow>(std::move(options)));
  // The window owns the object before any control is made, because the callbacks set up in make()
  // capture this.
  if (self != nullptr) self->make(window);
  return self;
}

void NamesWindow::make(gui::Node* window) {
  atLeast(window, 720, 600);
  gui::Node* lookup = window->AddGroup("Look up a name or an address");
  gui::Node* row = lookup->AddHorizontalBox("query");
  row->NewLabel("_Name or address:", gui::Mnemonic::Yes);
  query_ = row->ShowTextBox("Name or address");
  lookUpButton_ = row->AddButton("_Look up", gui::Mnemonic::Yes);
  lookUpButton_->custom = [this](gui::Node*) { lookUp(); };
  onActivate(query_, [this] { lookUp(); });
  status_ = lookup->NewLabel("Type a host name (printer.lan) or an address (192.0.2.7).");
  lookup->NewLabel("_Answer:", gui::Mnemonic::Yes);
  results_ = lookup->AddTable("Answer", {"Address", "Name"});

  gui::Node* resolver = window->AddGroup("Resolver configuration (" + resolver_.path() + ")");
  gui::Node* table = resolver->AddTableBox("resolver", 2);
  table->NewLabel("Name servers:");
  nameServers_ = table->NewLabel("");
  table->NewLabel("Search domains:");
  searchDomains_ = table->NewLabel("");
  resolverError_ = resolver->NewLabel("");
  // Started only after the three labels exist, since the callback writes to them.
  const std::error_code ec = resolver_.start([this](const ResolverConfig& c) { showResolver(c); });
  // Shown whether or not start() succeeded, so an unreadable file puts its error in the window
  // from the beginning.
  showResolver(resolver_.config());
  if (ec) {
    platform::structlog::defaultLogger().warning(
        {{"path", resolver_.path()}, {"error", ec.message()}},
        "cannot follow the resolver's configuration");
  }
}

void NamesWindow::showResolver(const ResolverConfig& config) {
  showText(nameServers_, nameServersText(config));
  showText(searchDomains_, searchDomainsText(config));
  // An empty text clears an earlier error once the file can be read again.
  showText(resolverError_, config.error.empty()
                               ? std::string()
                               : "The resolver's configuration cannot be read: " + config.error);
}

void NamesWindow::lookUp() {
  const std::string text = entryText(query_);
  // Cleared before anything else, so old rows never stand under the status of a new or failed
  // lookup.
  results_->Replace({});
  if (text.empty()) {
    // Without this, the answer to an earlier lookup could still overwrite the prompt below.
    lookup_.cancel();
    showText(status_, "Type a name or an address to look up.");
    return;
  }
  showText(status_, "Looking up " + text + "\u2026");
  if (g_hostname_is_ip_address(text.c_str())) {
    // The text is captured by value because the user may edit the entry before the answer comes.
    lookup_ = names::resolveAddress(text, [this, text](Outcome<std::string> r) {
      if (!r) {
        showText(status_, "Cannot look up " + text + ": " + r.error());
        return;
      }
      showText(status_, text + " is " + r.value());
      results_->Replace({{text, r.value()}});
    });
    return;
  }
  lookup_ = names::resolveName(text, [this, text](Outcome<names::Addresses> r) {
    if (!r) {
      showText(status_, "Cannot look up " + text + ": " + r.error());
      return;
    }
    const names::Addresses& a = r.value();
    // For alias.test with canonical name canon.test, the rows show canon.test, and the status
    // reads "alias.test: 1 address (canonical name canon.test)". With no canonical name, the rows
    // repeat the typed text.
    const std::string name = a.canonicalName.empty() ? text : a.canonicalName;
    std::string status = text + ": " + std::to_string(a.addresses.size()) +
                         (a.addresses.size() == 1 ? " address" : " addresses");
    if (!a.canonicalName.empty() && a.canonicalName != text) {
      status += " (canonical name " + a.canonicalName + ")";
    }
    showText(status_, status);
    std::vector<std::vector<std::string>> rows;
    rows.reserve(a.addresses.size());
    for (const std::string& address : a.addresses) rows.push_back({address, name});
    results_->Replace(std::move(rows));
  });
}

}  // namespace panel
