// The SSH task: the user's public keys, the hosts ssh knows, and Connect, which opens the user's
// terminal running `ssh -- HOST`.
//
//   gui::Node* w = gui::Root()->Window("SSH");
//   panel::SshWindow::build(w);   // ~/.ssh's keys and known_hosts, read now
//
// The window:
//   - "Public keys": a row per *.pub in the directory (file, type, bits, SHA256 fingerprint,
//     comment, whether the private key is there), as `ssh-keygen -lf` describes them; a file that
//     does not parse shows its reason in the fingerprint's place. Private keys are only stat()ed
//     (ssh_keys.h).
//   - "Known hosts": a row per known_hosts entry (its hosts as written, "(hashed)" for a hashed
//     name, an @cert-authority or @revoked marker before them; type; fingerprint) with a Connect
//     button; the malformed lines are listed below it by number and reason.
//   - "Connect to:" and its entry, with "Connect" (or Enter); "Refresh" reads both lists again.
//   - A status line in words: what was opened, what was refused and why, how ssh ended.
//
// Connect checks the destination first (ssh_connect.h: a leading '-', a space, a control byte and
// the rest are refused in words, shown and logged) and starts the terminal with an argument
// vector. A known host's Connect uses its first plain pattern ("[host]:2222" as host:2222); a
// hashed entry, or one of wildcards and negations only, names no host to connect to, which the
// window says (and logs).
//
// Main thread only; the object belongs to the window (task_content.h) and goes with it, and with
// it the callbacks of the terminals it started (the terminals themselves go on).
#pragma once

#include <string>
#include <vector>

#include "gui/structs.h"
#include "panel/known_hosts.h"
#include "panel/outcome.h"
#include "panel/pending.h"
#include "panel/task_content.h"

namespace panel {

// The destination a known_hosts entry's Connect goes to, or why there is none ("hashed").
[[nodiscard]] Outcome<std::string> knownHostDestination(const ssh::KnownHost& host);

class SshWindow : public TaskContent {
 public:
  struct Options {
    std::string sshDirectory;    // empty: ssh::defaultSshDirectory()
    std::string knownHostsPath;  // empty: ssh::defaultKnownHostsPath()
  };

  static SshWindow* build(gui::Node* window, Options options);
  static SshWindow* build(gui::Node* window) { return build(window, Options{}); }

  // Reads the keys and known hosts again.
  void refresh();
  // Connects to the entry's text; to known host `row`.
  void connectTyped();
  void connectKnown(int row);

  [[nodiscard]] gui::GuiTable* keys() const noexcept { return keys_; }
  [[nodiscard]] gui::Node* keysStatus() const noexcept { return keysStatus_; }
  [[nodiscard]] gui::GuiTable* knownHosts() const noexcept { return known_; }
  [[nodiscard]] gui::Node* knownStatus() const noexcept { return knownStatus_; }
  [[nodiscard]] gui::GuiEntry* destination() const noexcept { return destination_; }
  [[nodiscard]] gui::Node* connectButton() const noexcept { return connectButton_; }
  [[nodiscard]] gui::Node* refreshButton() const noexcept { return refreshButton_; }
  [[nodiscard]] gui::Node* status() const noexcept { return status_; }

  explicit SshWindow(Options options);

 private:
  void make(gui::Node* window);
  void connect(const std::string& destination);

  Options options_;
  std::vector<ssh::KnownHost> hosts_;  // the known hosts' rows
  gui::GuiTable* keys_ = nullptr;
  gui::Node* keysStatus_ = nullptr;
  gui::GuiTable* known_ = nullptr;
  gui::Node* knownStatus_ = nullptr;
  gui::GuiEntry* destination_ = nullptr;
  gui::Node* connectButton_ = nullptr;
  gui::Node* refreshButton_ = nullptr;
  gui::Node* status_ = nullptr;
  std::vector<CallHandle> sessions_;  // last: dropped first
};

}  // namespace panel
