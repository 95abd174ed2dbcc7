/*
 * Turns differences between interface lists into ordered Change entries, by two routes:
 * applyMessage edits one list in place from a single notification, while diffInterfaces walks two
 * lists side by side. Both use appendAdded and appendRemoved for links that come and go, which
 * keeps the order of events the same on either route. Both rely on the lists being sorted by
 * ascending index with no index twice, and applyMessage keeps its list that way. Neither route
 * produces ResolverChanged; eventName merely has a name for it.
 */
#include "panel/host_changes.h"

#include <linux/if.h>

#include <algorithm>
#include <utility>

namespace panel {
namespace {

// Scope is left out on purpose: a NewAddress that differs only in scope must match the entry
// already held, not add a second one.
bool sameAddress(const InterfaceAddress& a, const InterfaceAddress& b) {
  return a.family == b.family && a.prefix == b.prefix && a.address == b.address;
}

bool holds(const std::vector<InterfaceAddress>& list, const InterfaceAddress& a) {
  return std::any_of(list.begin(), list.end(),
                     [&](const InterfaceAddress& b) { return sameAddress(a, b); });
}

// The name is copied into the change, so the entry stays valid after the interface is renamed or
// erased.
Change linkChange(Change::Kind kind, const Interface& i) {
  Change c;
  c.kind = kind;
  c.index = i.index;
  c.ifname = i.name;
  return c;
}

Change addressChange(Change::Kind kind, const Interface& i, const InterfaceAddress& a) {
  Change c = linkChange(kind, i);
  c.address = a;
  return c;
}

std::vector<Interface>::iterator find(std::vector<Interface>& interfaces, int index) {
  auto it = std::lower_bound(interfaces.begin(), interfaces.end(), index,
                             [](const Interface& i, int n) { return i.index < n; });
  // lower_bound gives the first index not below the one sought, so a miss can land on a neighbour:
  // with 1, 3, 7, looking for 5 stops at 7, which this test turns into end().
  return it != interfaces.end() && it->index == index ? it : interfaces.end();
}

void appendAdded(const Interface& i, std::vector<Change>& out) {
  out.push_back(linkChange(Change::Kind::LinkAdded, i));
  if (i.up) out.push_back(linkChange(Change::Kind::LinkUp, i));
  for (const InterfaceAddress& a : i.addresses) {
    out.push_back(addressChange(Change::Kind::AddressAdded, i, a));
  }
}

void appendRemoved(const Interface& i, std::vector<Change>& out) {
  if (i.up) out.push_back(linkChange(Change::Kind::LinkDown, i));
  for (const InterfaceAddress& a : i.addresses) {
    out.push_back(addressChange(Change::Kind::AddressRemoved, i, a));
  }
  out.push_back(linkChange(Change::Kind::LinkRemoved, i));
}

// `before` and `after` are the same link (one index); the changes are named after `after`.
void appendChanged(const Interface& before, const Interface& after, std::vector<Change>& out) {
  if (before.up != after.up) {
    out.push_back(linkChange(after.up ? Change::Kind::LinkUp : Change::Kind::LinkDown, after));
  }
  // Membership is compared, not position: from {A, B} to {B, C} gives A removed, then C added, and
  // a mere reordering gives nothing.
  for (const InterfaceAddress& a : before.addresses) {
    if (!holds(after.addresses, a))
      out.push_back(addressChange(Change::Kind::AddressRemoved, after, a));
  }
  for (const InterfaceAddress& a : after.addresses) {
    if (!holds(before.addresses, a))
      out.push_back(addressChange(Change::Kind::AddressAdded, after, a));
  }
}

// Leaves the addresses alone, so a repeated NewLink for a known link keeps those already
// collected.
void applyLink(Interface& i, const netlink::Link& link) {
  i.index = link.index;
  i.name = link.name;
  i.up = (link.flags & IFF_UP) != 0;
  i.running = (link.flags & IFF_RUNNING) != 0;
  i.operState = link.operState;
}

}  // namespace

std::string_view eventName(Change::Kind kind) noexcept {
  switch (kind) {
    case Change::Kind::LinkAdded:
      return "link-added";
    case Change::Kind::LinkRemoved:
      return "link-removed";
    case Change::Kind::LinkUp:
      return "link-up";
    case Change::Kind::LinkDown:
      return "link-down";
    case Change::Kind::AddressAdded:
      return "address-added";
    case Change::Kind::AddressRemoved:
      return "address-removed";
    case Change::Kind::ResolverChanged:
      return "resolver-changed";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "unknown";
}

void applyMessage(std::vector<Interface>& interfaces, const netlink::Message& message,
                  std::vector<Change>& out) {
  using Kind = netlink::Message::Kind;
  switch (message.kind) {
    case Kind::NewLink: {
      auto it = find(interfaces, message.link.index);
      if (it == interfaces.end()) {
        Interface added;
        applyLink(added, message.link);
        // Must come before the insert below, which moves from `added`.
        appendAdded(added, out);
        auto at = std::lower_bound(interfaces.begin(), interfaces.end(), added.index,
                                   [](const Interface& i, int n) { return i.index < n; });
        interfaces.insert(at, std::move(added));
      } else {
        // Saved first because applyLink overwrites the entry in place; the change then carries the
        // link's new name.
        const bool wasUp = it->up;
        applyLink(*it, message.link);
        if (wasUp != it->up) {
          out.push_back(linkChange(it->up ? Change::Kind::LinkUp : Change::Kind::LinkDown, *it));
        }
      }
      break;
    }
    case Kind::DelLink: {
      auto it = find(interfaces, message.link.index);
      if (it == interfaces.end()) break;
      // Reads the entry, its addresses included, so it has to run before the erase.
      appendRemoved(*it, out);
      interfaces.erase(it);
      break;
    }
    case Kind::NewAddress: {
      auto it = find(interfaces, message.address.index);
      if (it == interfaces.end()) break;
      auto known = std::find_if(
          it->addresses.begin(), it->addresses.end(),
          [&](const InterfaceAddress& a) { return sameAddress(a, message.address.address); });
      if (known != it->addresses.end()) {
        known->scope = message.address.address.scope;
        break;
      }
      it->addresses.push_back(message.address.address);
      out.push_back(addressChange(Change::Kind::AddressAdded, *it, message.address.address));
      break;
    }
    case Kind::DelAddress: {
      auto it = find(interfaces, message.address.index);
      if (it == interfaces.end()) break;
      auto known = std::find_if(
          it->addresses.begin(), it->addresses.end(),
          [&](const InterfaceAddress& a) { return sameAddress(a, message.address.address); });
      if (known == it->addresses.end()) break;
      // Reports the stored entry, with the scope held here rather than the message's, and copies
      // it before the erase invalidates `known`.
      out.push_back(addressChange(Change::Kind::AddressRemoved, *it, *known));
      it->addresses.erase(known);
      break;
    }
    case Kind::Done:
    case Kind::Error:
      break;
  }
}

std::vector<Change> diffInterfaces(const std::vector<Interface>& before,
                                   const std::vector<Interface>& after) {
  std::vector<Change> out;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // Merge step: before 1, 2, 4 and after 2, 3, 4 give 1 removed, 2 compared, 3 added, 4
    // compared. Testing for the end of `after` first is what lets the next branch read a->index.
    if (a == after.end() || (b != before.end() && b->index < a->index)) {
      appendRemoved(*b++, out);
    } else if (b == before.end() || a->index < b->index) {
      appendAdded(*a++, out);
    } else {
      appendChanged(*b++, *a++, out);
    }
  }
  return out;
}

}  // namespace panel
