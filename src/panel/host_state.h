// What the panel shows of this host at a glance: its name, its network interfaces with their
// state and addresses, and the resolver's configuration. The watcher keeps one HostState current
// and tells its observers of every change; the main window draws from it.
//
//   panel::HostState host = watcher.state();
//   for (const panel::Interface& i : host.interfaces) {
//     show(i.name, i.up ? "up" : "down", i.addresses);
//   }
//
// Plain values, copied freely; main thread only, like the rest of the panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

// One address of an interface, as rtnetlink reports it.
struct InterfaceAddress {
  enum class Family : std::uint8_t { IPv4, IPv6 };
  enum class Scope : std::uint8_t { Global, Site, Link, Host, Other };

  Family family = Family::IPv4;
  std::string address;  // numeric form: "192.0.2.7", "2001:db8::7"
  unsigned prefix = 0;  // prefix length: 24, 64
  Scope scope = Scope::Global;

  // "192.0.2.7/24"
  [[nodiscard]] std::string withPrefix() const { return address + "/" + std::to_string(prefix); }

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// One network interface (link).
struct Interface {
  int index = 0;          // the kernel's interface index
  std::string name;       // "lo", "eth0"
  bool up = false;        // administratively up (IFF_UP)
  bool running = false;   // the link has carrier and is operational (IFF_RUNNING)
  std::string operState;  // the kernel's operational state in words: "up", "down", "unknown", ...
  std::vector<InterfaceAddress> addresses;  // in the order the kernel reported them

  friend bool operator==(const Interface&, const Interface&) = default;
};

// The resolver's configuration, as /etc/resolv.conf (or the file the watcher follows) gives it.
struct ResolverConfig {
  std::vector<std::string> nameservers;  // "nameserver" lines, in order
  std::vector<std::string> search;       // the last "search" or "domain" line's domains
  std::string error;                     // why the file could not be read; empty when it was

  friend bool operator==(const ResolverConfig&, const ResolverConfig&) = default;
};

struct HostState {
  std::string hostname;
  std::vector<Interface> interfaces;  // by interface index
  ResolverConfig resolver;

  friend bool operator==(const HostState&, const HostState&) = default;
};

}  // namespace panel
