// The SSH window's "Connect": what the user typed, checked before it goes anywhere near ssh, and
// the terminal that runs `ssh -- DESTINATION`.
//
//   panel::Outcome<panel::ssh::Destination> d = panel::ssh::parseDestination(typed);
//   connectButton.setEnabled(d.ok());                // parse logs nothing: call it on each key
//   panel::Outcome<panel::terminal::Started> t = panel::ssh::connect(typed);   // logs
//
// Accepted forms (anything else is refused, with the reason in words):
//   host                    a host name: letters, digits, '-', '_' and '.', starting with a
//                           letter or digit, no empty label, at most 253 characters; an IPv4
//                           address in dotted form is one too
//   2001:db8::1             an IPv6 address (no zone index: '%' is refused)
//   [2001:db8::1]           the same in brackets
//   host:2222  [v6]:2222    with a port, 1 to 65535
//   user@ any of the above  a user name of letters, digits, '.', '_' and '-', not starting with
//                           '-' or '.', at most 32 characters
// Refused among others: an empty name, a leading '-' (ssh would read an option), spaces, control
// bytes, shell or ssh-config metacharacters ('%' tokens, quotes, ';', '$', '`', '|', ...), a
// second '@', a bare IPv6 address with a port.
//
// The argument vector is {"ssh", "--", argument}, or {"ssh", "-p", PORT, "--", argument} with a
// port: after "--" ssh reads no option, and `argument`, [user@]host (an IPv6 address without
// brackets), is a single argument. (ssh's URI form, ssh://host:port, would carry the port too,
// but this ssh refuses it for an IPv6 host in brackets.)
//
// No shared state. parseDestination() and sshArgv() log nothing; connect() logs a refusal
// (warning) and leaves the rest to the terminal launcher (terminal.h), which logs the start, the
// exit and any failure. Main thread only for connect(), as openTerminal().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel/outcome.h"
#include "panel/terminal.h"

namespace panel::ssh {

struct Destination {
  std::string user;   // empty: ssh's own choice
  std::string host;   // without brackets
  unsigned port = 0;  // 0: ssh's own choice
  bool ipv6 = false;
  std::string argument;  // what follows "--": [user@]host

  friend bool operator==(const Destination&, const Destination&) = default;
};

[[nodiscard]] Outcome<Destination> parseDestination(std::string_view text);

// {"ssh", "--", argument}, with "-p", PORT before "--" where there is a port.
[[nodiscard]] std::vector<std::string> sshArgv(const Destination& destination);

// Checks `text` and opens the user's terminal running ssh to it; refusals and failures in words.
[[nodiscard]] Outcome<terminal::Started> connect(std::string_view text,
                                                 terminal::ExitCallback onExit = {});

}  // namespace panel::ssh
