// Name resolution for the Names window: a name to its addresses, an address to its name, both in
// the background (the resolver's configuration is resolv_conf.h's).
//
//   class NamesWindow {
//     panel::CallHandle lookup_;   // dropped with the window: the lookup is cancelled
//     void onResolve(const std::string& name) {
//       lookup_ = panel::names::resolveName(name, [this](panel::Outcome<panel::names::Addresses> r)
//       {
//         if (!r) return showError(r.error());   // "Name or service not known"
//         for (const std::string& a : r->addresses) addRow(a);
//       });
//     }
//   };
//
// resolveName() asks getaddrinfo(3) with the hints `getent ahosts` uses (AF_UNSPEC, no socket
// type, AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME | AI_IDN | AI_CANONIDN), so its addresses are
// getent's, in getent's order, each once (getaddrinfo gives each address once per socket type:
// the later ones are dropped). A name outside ASCII is read in the program's locale (setlocale),
// as getent reads it in its own. resolveAddress() asks getnameinfo(3) with NI_NAMEREQD (a name or
// an error, never the address back).
//
// Both run in GLib's thread pool (a GTask) and call back on GLib's default main context, never
// inside the call that started them: the main loop keeps turning meanwhile, however long the name
// servers take (their own timeout and attempts, resolv.conf's options, bound the wait). Dropping
// or cancelling the handle cancels the lookup: its callback never runs and is destroyed at once,
// and the answer of a lookup still inside getaddrinfo is dropped when it comes; the thread
// touches only what the task owns.
//
// Errors in words: the C library's ("Name or service not known", "No address associated with
// hostname"), a temporary failure as "Temporary failure in name resolution (no name server
// answered in time)", and refusals of the input ("No name given", "Not an IP address: x").
// Logged once each through platform::structlog::defaultLogger(): the start (info), the answer
// (info) or failure (warning), a cancellation (info).
//
// Main thread only (the one that runs the default main context).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "panel/host_state.h"
#include "panel/outcome.h"
#include "panel/pending.h"

namespace panel::names {

struct Addresses {
  std::string name;                    // as asked
  std::string canonicalName;           // the canonical name getaddrinfo gave, or empty
  std::vector<std::string> addresses;  // numeric: "192.0.2.7", "2001:db8::7"

  friend bool operator==(const Addresses&, const Addresses&) = default;
};

using AddressesCallback = std::function<void(Outcome<Addresses>)>;
using NameCallback = std::function<void(Outcome<std::string>)>;

[[nodiscard]] CallHandle resolveName(const std::string& name, AddressesCallback done);
// `address`: an IPv4 or IPv6 address in numeric form.
[[nodiscard]] CallHandle resolveAddress(const std::string& address, NameCallback done);

namespace internal {
// Lookups whose task still exists (running in a thread, or with a callback not yet dispatched):
// for the tests, which check that a cancelled lookup is gone in the end.
[[nodiscard]] std::size_t liveLookups();
}  // namespace internal

}  // namespace panel::names
