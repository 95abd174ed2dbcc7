// The changes the watcher works out: from notifications applied one by one, and from two whole
// readings, which must agree.
#include "panel/host_changes.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <string>
#include <vector>

namespace panel {
namespace {

using Family = InterfaceAddress::Family;
using Kind = Change::Kind;
using Scope = InterfaceAddress::Scope;

// The scope defaults to Global, so a test names one only where the scope matters to it.
InterfaceAddress v4(std::string text, unsigned prefix, Scope scope = Scope::Global) {
  return InterfaceAddress{Family::IPv4, std::move(text), prefix, scope};
}
InterfaceAddress v6(std::string text, unsigned prefix, Scope scope = Scope::Global) {
  return InterfaceAddress{Family::IPv6, std::move(text), prefix, scope};
}

// `running` and `operState` follow `up` here: true gives running and "up", false gives not running
// and "down". A test that wants a link which is up without a carrier has to set those two itself
// afterwards.
Interface link(int index, std::string name, bool up, std::vector<InterfaceAddress> addresses = {}) {
  Interface i;
  i.index = index;
  i.name = std::move(name);
  i.up = up;
  i.running = up;
  i.operState = up ? "up" : "down";
  i.addresses = std::move(addresses);
  return i;
}

// A new link and a change to a known one come as the same kind of message, so the steps below use
// this for adding, raising and renaming alike. `flags` takes raw IFF_ bits; 0 is a link that is
// down.
netlink::Message newLink(int index, std::string name, unsigned flags,
                         std::string operState = "unknown") {
  netlink::Message m;
  m.kind = netlink::Message::Kind::NewLink;
  m.link = netlink::Link{index, std::move(name), flags, std::move(operState)};
  return m;
}
netlink::Message delLink(int index, std::string name) {
  // The flags are 0 whatever state the link was in. When a link is removed while up, the LinkDown
  // expected for it therefore rests on the state already held in the list, not on this message.
  netlink::Message m = newLink(index, std::move(name), 0);
  m.kind = netlink::Message::Kind::DelLink;
  return m;
}
netlink::Message newAddress(int index, InterfaceAddress a) {
  netlink::Message m;
  m.kind = netlink::Message::Kind::NewAddress;
  m.address = netlink::Address{index, std::move(a)};
  return m;
}
netlink::Message delAddress(int index, InterfaceAddress a) {
  // The message carries the whole address, scope included, and that scope may differ from the one
  // held: a step below removes an address held with scope Host by naming it with scope Global.
  netlink::Message m = newAddress(index, std::move(a));
  m.kind = netlink::Message::Kind::DelAddress;
  return m;
}

// Changes about the link itself leave the address at its defaults; AddressAdded and AddressRemoved
// pass one.
Change change(Kind kind, int index, std::string ifname, InterfaceAddress a = {}) {
  Change c;
  c.kind = kind;
  c.index = index;
  c.ifname = std::move(ifname);
  c.address = std::move(a);
  return c;
}

// One notification after another, as the kernel sends them when a veth pair is made, used and
// removed; each step's changes and the interfaces after it.
TEST(ApplyMessage, NotificationsOneByOne) {
  struct Step {
    const char* what;
    netlink::Message message;
    std::vector<Change> changes;
    std::vector<Interface> after;
  };
  // These three share their text. `a1Host` differs from `a1` in scope alone and counts as the same
  // address; `a1Wide` differs in prefix and counts as another one.
  const InterfaceAddress a1 = v4("192.0.2.1", 24);
  const InterfaceAddress a1Host = v4("192.0.2.1", 24, Scope::Host);
  const InterfaceAddress a1Wide = v4("192.0.2.1", 16);
  const InterfaceAddress b6 = v6("2001:db8::1", 64);
  Interface lo = link(1, "lo", true, {v4("127.0.0.1", 8, Scope::Host)});
  // No step touches lo. It stands in each expected list to show that messages about other links
  // leave it as it was.
  lo.operState = "unknown";
  const Interface v1 = link(3, "v1", true);
  // The link with index 7 is given no IFF_RUNNING and the state "lowerlayerdown" in each of its
  // messages, so it stays not running even once it is up. This undoes what link() sets from `up`.
  auto v0 = [](bool up, std::vector<InterfaceAddress> addresses, std::string name = "v0") {
    Interface i = link(7, std::move(name), up, std::move(addresses));
    i.running = false;
    i.operState = "lowerlayerdown";
    return i;
  };
  // The steps build on one another: each starts from the list the step before left, so adding or
  // moving one alters the `after` of those that follow. Removing `a1` reports `a1Host`, the
  // address as held, and carries the name "eth9" from the earlier rename. Link 3 arrives after
  // link 7 but is expected before it, which checks that the list stays sorted by index.
  const Step steps[] = {
      {"a new link, down",
       newLink(7, "v0", 0, "lowerlayerdown"),
       {change(Kind::LinkAdded, 7, "v0")},
       {lo, v0(false, {})}},
      {"the same link again: nothing new",
       newLink(7, "v0", 0, "lowerlayerdown"),
       {},
       {lo, v0(false, {})}},
      {"an address",
       newAddress(7, a1),
       {change(Kind::AddressAdded, 7, "v0", a1)},
       {lo, v0(false, {a1})}},
      {"the same address again, another scope: kept, no change",
       newAddress(7, a1Host),
       {},
       {lo, v0(false, {a1Host})}},
      {"the same address with another prefix: another address",
       newAddress(7, a1Wide),
       {change(Kind::AddressAdded, 7, "v0", a1Wide)},
       {lo, v0(false, {a1Host, a1Wide})}},
      {"up",
       newLink(7, "v0", IFF_UP, "lowerlayerdown"),
       {change(Kind::LinkUp, 7, "v0")},
       {lo, v0(true, {a1Host, a1Wide})}},
      {"renamed: no change, the name follows",
       newLink(7, "eth9", IFF_UP, "lowerlayerdown"),
       {},
       {lo, v0(true, {a1Host, a1Wide}, "eth9")}},
      {"an address removed that it does not have",
       delAddress(7, b6),
       {},
       {lo, v0(true, {a1Host, a1Wide}, "eth9")}},
      {"an address of a link it does not know",
       newAddress(99, b6),
       {},
       {lo, v0(true, {a1Host, a1Wide}, "eth9")}},
      {"an address removed",
       delAddress(7, a1),
       {change(Kind::AddressRemoved, 7, "eth9", a1Host)},
       {lo, v0(true, {a1Wide}, "eth9")}},
      {"a link it does not know removed", delLink(99, "x"), {}, {lo, v0(true, {a1Wide}, "eth9")}},
      {"a link that is up from the start, kept in index order",
       newLink(3, "v1", IFF_UP | IFF_RUNNING, "up"),
       {change(Kind::LinkAdded, 3, "v1"), change(Kind::LinkUp, 3, "v1")},
       {lo, v1, v0(true, {a1Wide}, "eth9")}},
      {"a link removed while up and with an address",
       delLink(7, "eth9"),
       {change(Kind::LinkDown, 7, "eth9"), change(Kind::AddressRemoved, 7, "eth9", a1Wide),
        change(Kind::LinkRemoved, 7, "eth9")},
       {lo, v1}},
  };
  std::vector<Interface> interfaces = {lo};
  // A failed expectation does not stop the loop, and later steps run on whatever list resulted.
  // When several steps fail, the first is the one to look at.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // applyMessage() changes the list in place, so the copy has to be taken before the call for
    // the comparison of whole readings below.
    const std::vector<Interface> before = interfaces;
    std::vector<Change> changes;
    applyMessage(interfaces, s.message, changes);
    EXPECT_EQ(changes, s.changes);
    // This also covers what makes no change: a new name, or a new scope for a known address, shows
    // up only in the list itself.
    EXPECT_EQ(interfaces, s.after);
    // A full reading before and after the notification tells the same.
    EXPECT_EQ(diffInterfaces(before, interfaces), s.changes);
  }
}

TEST(DiffInterfaces, TwoReadings) {
  struct Case {
    const char* what;
    std::vector<Interface> before;
    std::vector<Interface> after;
    std::vector<Change> changes;
  };
  const InterfaceAddress a = v4("192.0.2.1", 24);
  const InterfaceAddress b = v4("192.0.2.2", 24);
  const InterfaceAddress c = v6("2001:db8::3", 64);
  // The same address as `c` but for its scope, so going from one to the other must report nothing.
  const InterfaceAddress cSite = v6("2001:db8::3", 64, Scope::Site);
  const Interface lo = link(1, "lo", true, {v4("127.0.0.1", 8, Scope::Host)});
  // Differs from the `before` link of its case only in `running` and `operState`, while `up` stays
  // true.
  Interface carrierLost = link(4, "v0", true, {a});
  carrierLost.running = false;
  carrierLost.operState = "lowerlayerdown";
  // Unlike the steps above, each case stands alone. In the renamed one, {a, c} becomes {cSite, b}:
  // `a` is removed, `b` is added, `c` is matched despite its scope, and even the removal bears the
  // new name "eth0". In the last one, the indexes 1, 3, 5 and 1, 2, 5, 6 give changes for 2, 3, 5
  // and 6 in that order, with additions and removals mixed rather than grouped.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"the same", {lo, link(4, "v0", false, {a})}, {lo, link(4, "v0", false, {a})}, {}},
      {"a link up from the start, with addresses",
       {lo},
       {lo, link(4, "v0", true, {a, c})},
       {change(Kind::LinkAdded, 4, "v0"), change(Kind::LinkUp, 4, "v0"),
        change(Kind::AddressAdded, 4, "v0", a), change(Kind::AddressAdded, 4, "v0", c)}},
      {"a link gone while up, with addresses",
       {lo, link(4, "v0", true, {a, c})},
       {lo},
       {change(Kind::LinkDown, 4, "v0"), change(Kind::AddressRemoved, 4, "v0", a),
        change(Kind::AddressRemoved, 4, "v0", c), change(Kind::LinkRemoved, 4, "v0")}},
      {"a link gone while down", {link(4, "v0", false)}, {}, {change(Kind::LinkRemoved, 4, "v0")}},
      {"down, renamed, an address gone, one new, one of another scope only: named as it is now",
       {link(4, "v0", true, {a, c})},
       {link(4, "eth0", false, {cSite, b})},
       {change(Kind::LinkDown, 4, "eth0"), change(Kind::AddressRemoved, 4, "eth0", a),
        change(Kind::AddressAdded, 4, "eth0", b)}},
      {"the carrier lost: the state follows, no change",
       {link(4, "v0", true, {a})},
       {carrierLost},
       {}},
      {"links in index order, whichever side they are on",
       {lo, link(3, "gone", false), link(5, "kept", false)},
       {lo, link(2, "new", false), link(5, "kept", true), link(6, "newer", false)},
       {change(Kind::LinkAdded, 2, "new"), change(Kind::LinkRemoved, 3, "gone"),
        change(Kind::LinkUp, 5, "kept"), change(Kind::LinkAdded, 6, "newer")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(diffInterfaces(k.before, k.after), k.changes);
  }
}

}  // namespace
}  // namespace panel
