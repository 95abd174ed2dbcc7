// Fuzzes the watcher's rtnetlink parser (src/panel/netlink.h) two ways.
//
// The input as a datagram, as anyone could send it: the parser must read nothing outside it
// (AddressSanitizer), and what it gives must agree with a plain walk of the message headers
// written here: every message it returns stands for a header of a type it follows, in order,
// with that header's sequence number, port and flags; each such header is either returned or
// counted malformed, and one more counts when the headers stop fitting before the end. Each
// message holds what the header comment promises: an index from 1 to INT_MAX, a name of 1 to 15
// bytes without a NUL, an address that reads back in its family with a prefix that fits it, a
// known operational state, an errno of 0 or more.
//
// The input as a recipe (FuzzedDataProvider): up to eight messages built here byte by byte
// (links, IPv4 and IPv6 addresses, a point-to-point peer, dones and errors, with any flags,
// sequence numbers and attribute padding), each perhaps spoiled in one of the ways the parser
// must refuse (a body too short, an attribute longer than its message, a name too long or
// missing, an address of the wrong size, a prefix too long, an index of 0, a header too long,
// trailing bytes). The parser must give back exactly the messages left whole, and count each
// spoiled one.

#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "panel/netlink.h"

namespace {

namespace netlink = panel::netlink;
using Bytes = std::vector<std::uint8_t>;
using Kind = netlink::Message::Kind;

std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::string describe(const netlink::Message& m) {
  std::string out = "kind " + std::to_string(static_cast<int>(m.kind)) + " seq " +
                    std::to_string(m.seq) + " flags " + std::to_string(m.flags) + " link " +
                    std::to_string(m.link.index) + " " + m.link.name + " " +
                    std::to_string(m.link.flags) + " " + m.link.operState + " address " +
                    std::to_string(m.address.index) + " " + m.address.address.address + "/" +
                    std::to_string(m.address.address.prefix) + " scope " +
                    std::to_string(static_cast<int>(m.address.address.scope)) + " error " +
                    std::to_string(m.error);
  return out;
}

std::string describe(const std::vector<netlink::Message>& list) {
  std::string out;
  for (const netlink::Message& m : list) out += describe(m) + "\n";
  return out;
}

// ---- The input as a datagram ------------------------------------------------------------------

struct Header {
  std::uint16_t type;
  std::uint16_t flags;
  std::uint32_t seq;
  std::uint32_t portId;
};

Kind kindOf(std::uint16_t type) {
  switch (type) {
    case RTM_NEWLINK:
      return Kind::NewLink;
    case RTM_DELLINK:
      return Kind::DelLink;
    case RTM_NEWADDR:
      return Kind::NewAddress;
    case RTM_DELADDR:
      return Kind::DelAddress;
    case NLMSG_DONE:
      return Kind::Done;
    default:
      return Kind::Error;
  }
}

void checkRaw(std::string_view input) {
  // The headers, walked plainly: a length of at least 16 that fits, then on at the next multiple
  // of four.
  std::vector<Header> followed;
  bool stopped = false;
  std::size_t at = 0;
  while (at < input.size()) {
    if (input.size() - at < 16) {
      stopped = true;
      break;
    }
    std::uint32_t length;
    Header h;
    std::memcpy(&length, input.data() + at, 4);
    std::memcpy(&h.type, input.data() + at + 4, 2);
    std::memcpy(&h.flags, input.data() + at + 6, 2);
    std::memcpy(&h.seq, input.data() + at + 8, 4);
    std::memcpy(&h.portId, input.data() + at + 12, 4);
    if (length < 16 || length > input.size() - at) {
      stopped = true;
      break;
    }
    const bool address = h.type == RTM_NEWADDR || h.type == RTM_DELADDR;
    const bool link = h.type == RTM_NEWLINK || h.type == RTM_DELLINK;
    const bool control = h.type == NLMSG_DONE || h.type == NLMSG_ERROR;
    // An address message too short to say its family is malformed; one of another family is
    // skipped.
    bool follows = link || control;
    if (address) {
      const auto family = length > 16 ? static_cast<unsigned char>(input[at + 16]) : 0;
      follows = length < 16 + sizeof(ifaddrmsg) || family == AF_INET || family == AF_INET6;
    }
    if (follows) followed.push_back(h);
    at += (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
  }

  const Bytes bytes(input.begin(), input.end());
  const netlink::Datagram d = netlink::parse(bytes);
  if (d.messages.size() + d.malformed != followed.size() + (stopped ? 1 : 0)) {
    fuzz::fail("messages and malformed ones do not add up to the headers", input,
               std::to_string(d.messages.size()) + " + " + std::to_string(d.malformed),
               std::to_string(followed.size()) + (stopped ? " + 1" : ""));
  }
  std::size_t next = 0;
  for (const netlink::Message& m : d.messages) {
    while (next < followed.size() &&
           !(kindOf(followed[next].type) == m.kind && followed[next].seq == m.seq &&
             followed[next].flags == m.flags && followed[next].portId == m.portId)) {
      ++next;
    }
    if (next == followed.size()) {
      fuzz::fail("a message that stands for no header, or out of order", input, describe(m), "");
    }
    ++next;
    switch (m.kind) {
      case Kind::NewLink:
      case Kind::DelLink: {
        static const std::set<std::string> states = {
            "unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};
        if (m.link.index < 1 || m.link.name.empty() || m.link.name.size() > 15 ||
            m.link.name.find('\0') != std::string::npos || states.count(m.link.operState) == 0) {
          fuzz::fail("a link that breaks the promises", input, describe(m), "");
        }
        break;
      }
      case Kind::NewAddress:
      case Kind::DelAddress: {
        const auto& a = m.address.address;
        const bool v4 = a.family == panel::InterfaceAddress::Family::IPv4;
        unsigned char raw[16];
        if (m.address.index < 1 || a.prefix > (v4 ? 32u : 128u) ||
            inet_pton(v4 ? AF_INET : AF_INET6, a.address.c_str(), raw) != 1) {
          fuzz::fail("an address that breaks the promises", input, describe(m), "");
        }
        break;
      }
      case Kind::Done:
      case Kind::Error:
        if (m.error < 0) fuzz::fail("a negative errno", input, describe(m), "");
        break;
    }
  }
}

// ---- The input as a recipe -------------------------------------------------------------------

void pad(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

template <class T>
void put(Bytes& b, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  b.insert(b.end(), p, p + sizeof value);
}

void putAttr(Bytes& b, std::uint16_t type, const void* data, std::size_t size, bool padded) {
  rtattr header{};
  header.rta_len = static_cast<unsigned short>(4 + size);
  header.rta_type = type;
  put(b, header);
  const auto* p = static_cast<const std::uint8_t*>(data);
  b.insert(b.end(), p, p + size);
  if (padded) pad(b);
}

enum Spoil : std::uint8_t {
  kWhole,
  kShortBody,
  kLongAttribute,
  kBadName,    // links: too long or none; addresses: the wrong size
  kBadNumber,  // links: index 0; addresses: a prefix too long
  kLongHeader,
  kTrailing,
  kSpoilCount,
};

const char* const kStates[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                               "testing", "dormant",    "up"};

void checkRecipe(FuzzedDataProvider& in, std::string_view input) {
  Bytes datagram;
  std::vector<netlink::Message> want;
  std::size_t wantMalformed = 0;
  const int count = in.ConsumeIntegralInRange(0, 8);
  for (int n = 0; n < count; ++n) {
    const int what = in.ConsumeIntegralInRange(0, 4);  // link, IPv4, IPv6, done, error
    // One message in four spoiled.
    const auto spoil = in.ConsumeIntegralInRange(0, 3) == 0
                           ? static_cast<Spoil>(in.ConsumeIntegralInRange(1, kSpoilCount - 1))
                           : kWhole;
    // The last attribute may go without its padding, unless another comes after it.
    const bool padded = in.ConsumeBool() || spoil == kLongAttribute;
    netlink::Message m;
    m.flags = in.ConsumeIntegral<std::uint16_t>();
    m.seq = in.ConsumeIntegral<std::uint32_t>();
    m.portId = in.ConsumeIntegral<std::uint32_t>();
    std::uint16_t type;
    Bytes body;
    std::size_t fixed;
    if (what == 0) {
      const bool added = in.ConsumeBool();
      type = added ? RTM_NEWLINK : RTM_DELLINK;
      m.kind = added ? Kind::NewLink : Kind::DelLink;
      m.link.index = in.ConsumeIntegralInRange(1, INT_MAX);
      m.link.flags = in.ConsumeIntegral<unsigned>();
      std::string name = in.ConsumeRandomLengthString(15);
      for (char& c : name) c = c == '\0' ? 'z' : c;
      if (name.empty()) name = "e";
      const unsigned state = in.ConsumeIntegralInRange(0, 9);
      m.link.operState = state < 7 ? kStates[state] : "unknown";
      m.link.name = name;
      ifinfomsg info{};
      info.ifi_index = spoil == kBadNumber ? 0 : m.link.index;
      info.ifi_flags = m.link.flags;
      info.ifi_type = in.ConsumeIntegral<unsigned short>();
      put(body, info);
      fixed = sizeof info;
      const std::uint8_t stateByte = static_cast<std::uint8_t>(state);
      putAttr(body, IFLA_OPERSTATE, &stateByte, 1, true);
      if (spoil == kBadName) {
        if (in.ConsumeBool()) {
          const std::string longName(16 + in.ConsumeIntegralInRange(0, 20), 'n');
          putAttr(body, IFLA_IFNAME, longName.c_str(), longName.size() + 1, true);
        }
      } else {
        putAttr(body, IFLA_IFNAME, name.c_str(), name.size() + (in.ConsumeBool() ? 1 : 0), padded);
      }
    } else if (what == 1 || what == 2) {
      const bool v4 = what == 1;
      const bool added = in.ConsumeBool();
      type = added ? RTM_NEWADDR : RTM_DELADDR;
      m.kind = added ? Kind::NewAddress : Kind::DelAddress;
      const std::size_t size = v4 ? 4 : 16;
      unsigned char local[16] = {};
      unsigned char peer[16] = {};
      for (std::size_t i = 0; i < size; ++i) local[i] = in.ConsumeIntegral<unsigned char>();
      for (std::size_t i = 0; i < size; ++i) peer[i] = in.ConsumeIntegral<unsigned char>();
      const bool withPeer = in.ConsumeBool();
      char text[INET6_ADDRSTRLEN];
      inet_ntop(v4 ? AF_INET : AF_INET6, local, text, sizeof text);
      m.address.index = in.ConsumeIntegralInRange(1, INT_MAX);
      m.address.address.family =
          v4 ? panel::InterfaceAddress::Family::IPv4 : panel::InterfaceAddress::Family::IPv6;
      m.address.address.address = text;
      m.address.address.prefix = in.ConsumeIntegralInRange<unsigned>(0, v4 ? 32 : 128);
      const auto scope = in.ConsumeIntegral<unsigned char>();
      using Scope = panel::InterfaceAddress::Scope;
      m.address.address.scope = scope == RT_SCOPE_UNIVERSE ? Scope::Global
                                : scope == RT_SCOPE_SITE   ? Scope::Site
                                : scope == RT_SCOPE_LINK   ? Scope::Link
                                : scope == RT_SCOPE_HOST   ? Scope::Host
                                                           : Scope::Other;
      ifaddrmsg info{};
      info.ifa_family = v4 ? AF_INET : AF_INET6;
      info.ifa_prefixlen = static_cast<unsigned char>(
          spoil == kBadNumber ? (v4 ? 33 : 129) + in.ConsumeIntegralInRange(0, 90)
                              : m.address.address.prefix);
      info.ifa_scope = scope;
      info.ifa_index = static_cast<std::uint32_t>(m.address.index);
      put(body, info);
      fixed = sizeof info;
      // The peer (IFA_ADDRESS) before or after the local address: IFA_LOCAL wins either way.
      const bool peerFirst = in.ConsumeBool();
      if (withPeer && peerFirst) putAttr(body, IFA_ADDRESS, peer, size, true);
      if (spoil == kBadName) {
        putAttr(body, IFA_LOCAL, local, size == 4 ? 16 : 4, true);
      } else {
        putAttr(body, withPeer ? IFA_LOCAL : IFA_ADDRESS, local, size, true);
      }
      if (withPeer && !peerFirst) putAttr(body, IFA_ADDRESS, peer, size, padded);
    } else {
      const bool done = what == 3;
      type = done ? NLMSG_DONE : NLMSG_ERROR;
      m.kind = done ? Kind::Done : Kind::Error;
      m.error = in.ConsumeIntegralInRange(0, 4095);
      put(body, -m.error);
      fixed = sizeof(int);
    }
    // A done or an error has no attributes, names or numbers to spoil.
    bool spoiled = spoil != kWhole;
    if (spoil == kShortBody) {
      body.resize(in.ConsumeIntegralInRange<std::size_t>(what >= 3 ? 1 : 0, fixed - 1));
    } else if (spoil == kLongAttribute) {
      if (what >= 3) {
        spoiled = false;
      } else {
        rtattr header{};
        header.rta_len = static_cast<unsigned short>(8 + in.ConsumeIntegralInRange(1, 200));
        header.rta_type = in.ConsumeIntegral<unsigned short>();
        put(body, header);
        put(body, std::uint32_t{0});
      }
    } else if ((spoil == kBadName || spoil == kBadNumber) && what >= 3) {
      spoiled = false;
    }

    Bytes message;
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(16 + body.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = m.flags;
    header.nlmsg_seq = m.seq;
    header.nlmsg_pid = m.portId;
    // Past the padding too, so that it is past the datagram's end.
    if (spoil == kLongHeader) header.nlmsg_len += in.ConsumeIntegralInRange(4, 1 << 20);
    put(message, header);
    message.insert(message.end(), body.begin(), body.end());
    // The last message may go without its padding; the others need it to be found.
    if (n + 1 < count || spoil == kTrailing || padded) pad(message);
    datagram.insert(datagram.end(), message.begin(), message.end());

    if (spoil == kLongHeader) {
      ++wantMalformed;
      break;
    }
    if (spoil == kTrailing) {
      // The message whole, then fewer bytes than a header.
      const auto extra = in.ConsumeIntegralInRange<std::size_t>(1, 15);
      for (std::size_t i = 0; i < extra; ++i) datagram.push_back(0xa5);
      want.push_back(m);
      ++wantMalformed;
      break;
    }
    if (spoiled) {
      ++wantMalformed;
    } else {
      want.push_back(m);
    }
  }

  const netlink::Datagram d = netlink::parse(datagram);
  if (d.messages != want || d.malformed != wantMalformed) {
    fuzz::fail("the parser differs from the recipe", input,
               describe(d.messages) + "malformed " + std::to_string(d.malformed),
               describe(want) + "malformed " + std::to_string(wantMalformed));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = asText(data, size);
  checkRaw(input);
  FuzzedDataProvider in(data, size);
  checkRecipe(in, input);
  return 0;
}
