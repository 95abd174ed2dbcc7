// The changes of a host's interfaces, and how the watcher works them out: from one rtnetlink
// message applied to the interfaces it keeps, or from two whole readings of them (after the
// kernel dropped notifications). Both ways give the same changes for the same difference.
//
//   std::vector<panel::Change> changes;
//   panel::applyMessage(interfaces, message, changes);   // a notification
//   changes = panel::diffInterfaces(before, after);      // a resynchronisation
//
// A link's changes come in this order: link-added, link-up or link-down, the addresses removed
// (in the order it had them), the addresses added (in the order they came), link-removed. A
// link that appears counts as coming from down and without addresses, one that disappears as
// going there first, so a link that appears up is link-added then link-up, and one that goes
// while up is link-down, address-removed for each address, link-removed. An address is the same
// address when its family, text and prefix are; a change of its scope alone, of a link's name,
// of its carrier (IFF_RUNNING) or operational state, updates the state without a change.
//
// Plain functions over values; no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "panel/host_state.h"
#include "panel/netlink.h"

namespace panel {

// One change of the host, as the watcher logs it and tells its observers.
struct Change {
  enum class Kind : std::uint8_t {
    LinkAdded,
    LinkRemoved,
    LinkUp,
    LinkDown,
    AddressAdded,
    AddressRemoved,
    ResolverChanged,
  };

  Kind kind = Kind::LinkAdded;
  int index = 0;             // link and address changes: the interface's index
  std::string ifname;        // link and address changes: the interface's name
  InterfaceAddress address;  // address changes
  ResolverConfig resolver;   // ResolverChanged: the configuration now

  friend bool operator==(const Change&, const Change&) = default;
};

// The event's name in the log: "link-added", "link-removed", "link-up", "link-down",
// "address-added", "address-removed", "resolver-changed".
[[nodiscard]] std::string_view eventName(Change::Kind kind) noexcept;

// Applies one notification to `interfaces` (kept by index) and appends its changes to `out`.
// A link or address message about an index the interfaces do not hold (but a new link) changes
// nothing; Done and Error messages change nothing.
void applyMessage(std::vector<Interface>& interfaces, const netlink::Message& message,
                  std::vector<Change>& out);

// The changes that turn `before` into `after` (both by index), link by link in index order.
[[nodiscard]] std::vector<Change> diffInterfaces(const std::vector<Interface>& before,
                                                 const std::vector<Interface>& after);

}  // namespace panel
