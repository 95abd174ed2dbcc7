/*
 * Builds the SSH window's controls, fills its two tables from disk and turns a picked row or typed
 * text into a terminal running ssh. build gives the object to the window first, then make creates
 * the controls, wires their callbacks and ends with refresh. refresh replaces hosts_ together with
 * the known hosts' rows, so a row number from that table is an index into hosts_. Typed and picked
 * destinations meet in connect, which reports in status_ and stores the started session's handle
 * in sessions_.
 */
#include "panel/ssh_window.h"

#include <panel-platform/structlog/logger.h>

#include <memory>
#include <utility>

#include "panel/ssh_connect.h"
#include "panel/ssh_keys.h"

namespace panel {
namespace {

// The trailing space lets refresh put the result straight before the hosts; no marker gives an
// empty string.
std::string markerText(ssh::KnownHost::Marker m) {
  switch (m) {
    case ssh::KnownHost::Marker::CertAuthority:
      return "@cert-authority ";
    case ssh::KnownHost::Marker::Revoked:
      return "@revoked ";
    case ssh::KnownHost::Marker::None:
      break;
  }
  return {};
}

// "[host]:2222" as ssh's destination: host:2222 for a name or IPv4 address, [v6]:2222 as it is.
std::string fromPattern(const std::string& p) {
  if (p.size() > 2 && p.front() == '[') {
    const std::size_t close = p.find("]:");
    if (close != std::string::npos) {
      // For "[port.test]:2222", close is 10, so host is "port.test" and the rest from close + 1 is
      // ":2222". With "[2001:db8::1]:2222" the host itself has colons, so the brackets stay:
      // without them the port could not be told from the address.
      const std::string host = p.substr(1, close - 1);
      if (host.find(':') == std::string::npos) return host + p.substr(close + 1);
    }
  }
  return p;
}

}  // namespace

Outcome<std::string> knownHostDestination(const ssh::KnownHost& host) {
  if (host.hashed) {
    return Outcome<std::string>::failure(
        "the entry on line " + std::to_string(host.line) +
        " is hashed: the host name it stands for cannot be read back");
  }
  for (const std::string& p : host.patterns) {
    if (p.empty() || p.front() == '!' || p.find_first_of("*?") != std::string::npos) continue;
    return fromPattern(p);
  }
  return Outcome<std::string>::failure("the entry on line " + std::to_string(host.line) +
                                       " names no single host, only patterns");
}

SshWindow::SshWindow(Options options) : options_(std::move(options)) {
  // Settled here, before make puts both paths in the group titles and refresh reads from them.
  if (options_.sshDirectory.empty()) options_.sshDirectory = ssh::defaultSshDirectory();
  if (options_.knownHostsPath.empty()) options_.knownHostsPath = ssh::defaultKnownHostsPath();
}

SshWindow* SshWindow::build(gui::Node* window, Options options) {
  // Ownership passes to the window here; null means it was not open and the object is already
  // destroyed, so make must not run.
  SshWindow* self = keepWhileOpen(window, std::make_unique<SshWindow>(std::move(options)));
  if (self != nullptr) self->make(window);
  return self;
}

void SshWindow::make(gui::Node* window) {
  // Room for a fingerprint and a comment beside each other, and a few rows of both tables.
  atLeast(window, 1100, 760);
  gui::Node* keys = window->AddGroup("Public keys in " + options_.sshDirectory);
  keys->NewLabel("_Keys:", gui::Mnemonic::Yes);
  keys_ = keys->AddTable("Keys", {"File", "Type", "Bits", "Fingerprint", "Comment", "Private key"});
  keysStatus_ = keys->NewLabel("");

  gui::Node* known = window->AddGroup("Known hosts in " + options_.knownHostsPath);
  known->NewLabel("Known _hosts:", gui::Mnemonic::Yes);
  known_ = known->AddTable("Known hosts", {"Line", "Hosts", "Type", "Fingerprint"}, "Connect");
  known_->OnButton = [this](int row) { connectKnown(row); };
  knownStatus_ = known->NewLabel("");

  gui::Node* connect = window->AddGroup("Connect");
  gui::Node* row = connect->AddHorizontalBox("destination");
  row->NewLabel("Connect _to:", gui::Mnemonic::Yes);
  destination_ = row->ShowTextBox("Connect to");
  connectButton_ = row->AddButton("_Connect", gui::Mnemonic::Yes);
  connectButton_->custom = [this](gui::Node*) { connectTyped(); };
  onActivate(destination_, [this] { connectTyped(); });
  refreshButton_ = row->AddButton("_Refresh", gui::Mnemonic::Yes);
  refreshButton_->custom = [this](gui::Node*) { refresh(); };
  status_ = connect->NewLabel("Type a host ([user@]host[:port]) or pick a known host.");
  // Has to come last: refresh writes to the tables and labels made above.
  refresh();
}

// The two halves are independent: a list that cannot be read leaves its table empty and its reason
// in the label, and the other is still read.
void SshWindow::refresh() {
  std::vector<std::vector<std::string>> rows;
  Outcome<std::vector<ssh::KeyFile>> files = ssh::listKeys(options_.sshDirectory);
  if (!files) {
    showText(keysStatus_, "Cannot list the keys: " + files.error());
  } else {
    std::size_t broken = 0;
    for (const ssh::KeyFile& f : files.value()) {
      const char* privateKey = f.hasPrivateKey ? "present" : "missing";
      // An unreadable file keeps its row and still counts in the total, as in "7 key files, 1
      // unreadable".
      if (!f.key) {
        ++broken;
        rows.push_back({f.name, "unreadable", "", f.key.error(), "", privateKey});
        continue;
      }
      const ssh::PublicKey& k = f.key->key;
      rows.push_back({f.name, k.kind.empty() ? k.type : k.kind,
                      k.bits != 0 ? std::to_string(k.bits) : std::string(), k.fingerprint,
                      f.key->comment, privateKey});
    }
    std::string text = files->empty() ? std::string("No public keys.")
                                      : std::to_string(files->size()) +
                                            (files->size() == 1 ? " key file" : " key files");
    if (broken != 0) text += ", " + std::to_string(broken) + " unreadable";
    showText(keysStatus_, text);
  }
  keys_->Replace(std::move(rows));

  // rows was moved from, so its content is unspecified until cleared. Clearing hosts_ before the
  // read means a failure leaves no old entries for connectKnown to use.
  rows.clear();
  hosts_.clear();
  Outcome<ssh::KnownHosts> known = ssh::readKnownHosts(options_.knownHostsPath);
  if (!known) {
    showText(knownStatus_, "Cannot read the known hosts: " + known.error());
  } else {
    hosts_ = known->entries;
    for (const ssh::KnownHost& h : hosts_) {
      rows.push_back({std::to_string(h.line),
                      markerText(h.marker) + (h.hashed ? "(hashed)" : h.hosts),
                      h.key.kind.empty() ? h.key.type : h.key.kind, h.key.fingerprint});
    }
    std::string text = std::to_string(hosts_.size()) + (hosts_.size() == 1 ? " entry" : " entries");
    // Malformed lines get no row, so a row's position can differ from its line number in the file.
    for (const ssh::KnownHostsProblem& p : known->malformed) {
      text += "\nLine " + std::to_string(p.line) + " is not read: " + p.error;
    }
    showText(knownStatus_, text);
  }
  known_->Replace(std::move(rows));
}

void SshWindow::connectTyped() {
  connect(entryText(destination_));
}

void SshWindow::connectKnown(int row) {
  // Also turns away every row while hosts_ is empty, as after a failed read.
  if (row < 0 || static_cast<std::size_t>(row) >= hosts_.size()) return;
  Outcome<std::string> d = knownHostDestination(hosts_[static_cast<std::size_t>(row)]);
  if (!d) {
    platform::structlog::defaultLogger().warning(
        {{"line", hosts_[static_cast<std::size_t>(row)].line}, {"error", d.error()}},
        "refused to connect to a known host");
    showText(status_, "Cannot connect: " + d.error());
    return;
  }
  connect(d.value());
}

void SshWindow::connect(const std::string& destination) {
  // The callback outlives this call, so it holds its own copy of destination.
  Outcome<terminal::Started> t =
      ssh::connect(destination, [this, destination](const terminal::Exit& e) {
        showText(status_, "ssh to " + destination + " ended: " + e.text);
      });
  if (!t) {
    showText(status_, "Cannot connect to \u201c" + destination + "\u201d: " + t.error());
    return;
  }
  showText(status_, "Opened " + t->terminal.name + " running ssh to " + destination);
  // Handles of sessions that ended are empty: they go, so the list does not grow without end.
  std::erase_if(sessions_, [](const CallHandle& h) { return !h.pending(); });
  // Moved only after the status text has used t; held here, the handle goes with the window, and
  // with it the callback that uses this.
  sessions_.push_back(std::move(t->exit));
}

}  // namespace panel
