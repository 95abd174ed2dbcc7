// The rtnetlink parser on datagrams built here byte by byte: the messages the kernel sends, and
// every way a length or an attribute can be wrong. Reading outside the datagram shows under
// AddressSanitizer (the asan preset), which every case here runs under too.
#include "panel/netlink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace panel::netlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts from the start of `b`, so it aligns correctly only when the piece built in `b` later
// lands at a multiple of 4. A 7-byte buffer gains one zero byte; one of 8 bytes, or an empty one,
// gains none.
void pad(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// Appends the object's bytes as they lie in memory, which gives the host byte order that netlink
// headers use. `T` must be trivially copyable, and callers value-initialize their structs so that
// fields they leave alone go out as zeros.
template <class T>
void put(Bytes& b, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  b.insert(b.end(), p, p + sizeof value);
}

// One attribute, padded; `length` overrides rta_len (a lie about its size).
Bytes attr(std::uint16_t type, const void* data, std::size_t size, int length = -1) {
  Bytes b;
  rtattr header{};
  // The length counts the 4-byte header and the payload but not the padding: "lo" with its NUL
  // gives 7 while the attribute takes up 8 bytes. An override changes this field alone; the bytes
  // that follow stay as they are.
  header.rta_len = static_cast<unsigned short>(length >= 0 ? length : 4 + static_cast<int>(size));
  header.rta_type = type;
  put(b, header);
  const auto* p = static_cast<const std::uint8_t*>(data);
  // With a null `data` and size 0 this is an empty range, which is how an attribute that is only a
  // header gets built.
  b.insert(b.end(), p, p + size);
  pad(b);
  return b;
}

// Counts the terminating NUL into the payload, so a name of 15 characters makes 16 bytes. Names
// without a NUL, or with one in the middle, go through attr directly.
Bytes textAttr(std::uint16_t type, const std::string& text) {
  return attr(type, text.c_str(), text.size() + 1);
}

Bytes v4(const char* text) {
  Bytes b(4);
  // inet_pton writes the address in network order, as the attribute carries it. EXPECT is used
  // because ASSERT returns without a value and so cannot stand in a function that returns Bytes.
  EXPECT_EQ(inet_pton(AF_INET, text, b.data()), 1);
  return b;
}

Bytes v6(const char* text) {
  Bytes b(16);
  EXPECT_EQ(inet_pton(AF_INET6, text, b.data()), 1);
  return b;
}

// The payload size follows the vector, not the family of the message around it, so a v4() address
// can be put into an AF_INET6 message to get the wrong size.
Bytes addrAttr(std::uint16_t type, const Bytes& address) {
  return attr(type, address.data(), address.size());
}

// A whole message: header, body, padding; `length` overrides nlmsg_len.
Bytes message(std::uint16_t type, const Bytes& body, long length = -1, std::uint32_t seq = 7,
              std::uint16_t flags = 0) {
  Bytes b;
  nlmsghdr header{};
  // Like an attribute's length, this leaves out the trailing padding: a 3-byte body gives 19 in a
  // message that takes up 20 bytes. The reader has to round up to find the next header.
  header.nlmsg_len =
      static_cast<std::uint32_t>(length >= 0 ? length : 16 + static_cast<long>(body.size()));
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  // This port id and the default sequence number 7 are repeated in linkMessage, addressMessage and
  // the expected done message. Message equality compares them too, so they must change together.
  header.nlmsg_pid = 4242;
  put(b, header);
  b.insert(b.end(), body.begin(), body.end());
  pad(b);
  return b;
}

// The fixed part is 16 bytes, so attributes padded by attr start aligned and can be appended as
// they are. `index` is signed, as in ifinfomsg, which lets a case pass -3.
Bytes linkBody(int index, unsigned flags, const std::vector<Bytes>& attrs) {
  Bytes b;
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  info.ifi_flags = flags;
  put(b, info);
  for (const Bytes& a : attrs) b.insert(b.end(), a.begin(), a.end());
  return b;
}

// The fixed part here is 8 bytes, and the index is unsigned, unlike a link's. That is why a value
// such as 0x80000000 can be written although it does not fit the int in Address.
Bytes addrBody(unsigned char family, unsigned char prefix, unsigned char scope, unsigned index,
               const std::vector<Bytes>& attrs) {
  Bytes b;
  ifaddrmsg info{};
  info.ifa_family = family;
  info.ifa_prefixlen = prefix;
  info.ifa_scope = scope;
  info.ifa_index = index;
  put(b, info);
  for (const Bytes& a : attrs) b.insert(b.end(), a.begin(), a.end());
  return b;
}

// Serves as the body of both NLMSG_ERROR and NLMSG_DONE. It holds only the code, without the copy
// of the request's header that follows it in nlmsgerr, so the parser may not insist on more than
// these 4 bytes.
Bytes intBody(int value) {
  Bytes b;
  put(b, value);
  return b;
}

Bytes operAttr(unsigned char state) {
  // Taking the parameter's address is fine because attr copies the byte before returning. The
  // attribute has length 5 and takes up 8 bytes.
  return attr(IFLA_OPERSTATE, &state, 1);
}

// Adds no padding of its own. Results of message() are already padded, so the next header starts
// aligned; a raw part such as two loose bytes stays exactly that long.
Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sets only what a link message carries. The flags, the error and the address keep their defaults,
// so comparing whole messages also shows that the parser left those fields alone.
Message linkMessage(Message::Kind kind, int index, std::string name, unsigned flags,
                    std::string operState) {
  Message m;
  m.kind = kind;
  m.seq = 7;
  m.portId = 4242;
  m.link = Link{index, std::move(name), flags, std::move(operState)};
  return m;
}

// The index goes into `address.index`, while `link` stays at its defaults, index 0 included. A
// parser that filled in the link for an address message would fail the comparison.
Message addressMessage(Message::Kind kind, int index, InterfaceAddress::Family family,
                       std::string text, unsigned prefix, InterfaceAddress::Scope scope) {
  Message m;
  m.kind = kind;
  m.seq = 7;
  m.portId = 4242;
  m.address.index = index;
  m.address.address.family = family;
  m.address.address.address = std::move(text);
  m.address.address.prefix = prefix;
  m.address.address.scope = scope;
  return m;
}

// 48 bytes: 16 of header, 16 of ifinfomsg, and two attributes of 8 each with their padding. It
// also stands first in the malformed cases, to show that what precedes a bad message is kept.
const Bytes kLo =
    message(RTM_NEWLINK, linkBody(1, IFF_UP | IFF_LOOPBACK | IFF_RUNNING,
                                  {textAttr(IFLA_IFNAME, "lo"), operAttr(IF_OPER_UNKNOWN)}));
const Message kLoMessage =
    linkMessage(Message::Kind::NewLink, 1, "lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, "unknown");
// Also 48 bytes: 16 of header, 8 of ifaddrmsg and three attributes of 8. The label is there as an
// attribute the parser has to step over; the expected message has nothing for it.
const Bytes kAddress = message(
    RTM_NEWADDR, addrBody(AF_INET, 8, RT_SCOPE_HOST, 1,
                          {addrAttr(IFA_ADDRESS, v4("127.0.0.2")),
                           addrAttr(IFA_LOCAL, v4("127.0.0.2")), textAttr(IFA_LABEL, "lo")}));
const Message kAddressMessage =
    addressMessage(Message::Kind::NewAddress, 1, InterfaceAddress::Family::IPv4, "127.0.0.2", 8,
                   InterfaceAddress::Scope::Host);

TEST(NetlinkParse, MessagesOfADumpAndOfNotifications) {
  const Bytes peer = message(RTM_NEWADDR, addrBody(AF_INET, 32, RT_SCOPE_UNIVERSE, 3,
                                                   {addrAttr(IFA_ADDRESS, v4("192.0.2.9")),
                                                    addrAttr(IFA_LOCAL, v4("192.0.2.1"))}));
  // Carries IFA_ADDRESS alone, which makes the parser fall back to it for want of IFA_LOCAL.
  const Bytes six = message(RTM_DELADDR, addrBody(AF_INET6, 64, RT_SCOPE_LINK, 2,
                                                  {addrAttr(IFA_ADDRESS, v6("fe80::1:2"))}));
  const Bytes gone = message(
      RTM_DELLINK, linkBody(2, 0, {textAttr(IFLA_IFNAME, "v0"), operAttr(IF_OPER_LOWERLAYERDOWN)}));
  // The -1 and 7 repeat the defaults only to reach the flags argument. This is the one message
  // here with flags set, so it shows that they are copied.
  const Bytes done = message(NLMSG_DONE, intBody(0), -1, 7, NLM_F_MULTI);
  const Datagram d = parse(cat({kLo, kAddress, peer, six, gone, done}));
  EXPECT_EQ(d.malformed, 0u);
  Message doneMessage;
  doneMessage.kind = Message::Kind::Done;
  doneMessage.flags = NLM_F_MULTI;
  doneMessage.seq = 7;
  doneMessage.portId = 4242;
  const std::vector<Message> want = {
      kLoMessage,
      kAddressMessage,
      // IFA_LOCAL is the interface's own address; IFA_ADDRESS the peer's on a point-to-point
      // link.
      addressMessage(Message::Kind::NewAddress, 3, InterfaceAddress::Family::IPv4, "192.0.2.1", 32,
                     InterfaceAddress::Scope::Global),
      addressMessage(Message::Kind::DelAddress, 2, InterfaceAddress::Family::IPv6, "fe80::1:2", 64,
                     InterfaceAddress::Scope::Link),
      linkMessage(Message::Kind::DelLink, 2, "v0", 0, "lowerlayerdown"),
      doneMessage,
  };
  // One comparison covers the number of messages, their order and every field.
  EXPECT_EQ(d.messages, want);
}

TEST(NetlinkParse, ErrorsAndAcknowledgements) {
  struct Case {
    const char* what;
    Bytes bytes;
    Message::Kind kind;
    int error;
  };
  // The wire holds the negated errno and Message the positive one: a body of -EPERM must come out
  // as EPERM. An ack is an Error message with 0, so the kind alone does not mean failure.
  const Case cases[] = {
      {"an ack", message(NLMSG_ERROR, intBody(0)), Message::Kind::Error, 0},
      {"EPERM", message(NLMSG_ERROR, intBody(-EPERM)), Message::Kind::Error, EPERM},
      {"a done without a body (older kernels)", message(NLMSG_DONE, {}), Message::Kind::Done, 0},
      {"a done with an error", message(NLMSG_DONE, intBody(-EINTR)), Message::Kind::Done, EINTR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Datagram d = parse(c.bytes);
    EXPECT_EQ(d.malformed, 0u);
    // Has to be ASSERT: with no message read, going on would index an empty vector below.
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].kind, c.kind);
    EXPECT_EQ(d.messages[0].error, c.error);
  }
}

TEST(NetlinkParse, AttributesReadAsTheKernelWritesThem) {
  struct Case {
    const char* what;
    std::vector<Bytes> attrs;
    std::string name;
    std::string operState;
  };
  const std::string fifteen(15, 'n');
  // The literal "ab\0cd" is passed with size 6, counting the inner NUL and the final one, so the
  // bytes after the first NUL do reach the parser. The two NLA_F_ flags are the top bits of the
  // type field: unless they are masked off, IFLA_IFNAME with one set would look unknown and the
  // link would have no name.
  const Case cases[] = {
      {"a name without its NUL", {attr(IFLA_IFNAME, "eth0", 4)}, "eth0", "unknown"},
      {"a name of 15 bytes", {textAttr(IFLA_IFNAME, fifteen)}, fifteen, "unknown"},
      {"a name ends at its first NUL", {attr(IFLA_IFNAME, "ab\0cd", 6)}, "ab", "unknown"},
      {"the last of a repeated attribute holds",
       {textAttr(IFLA_IFNAME, "old"), operAttr(IF_OPER_DOWN), textAttr(IFLA_IFNAME, "new"),
        operAttr(IF_OPER_UP)},
       "new",
       "up"},
      {"unknown attributes and the nested flag",
       {textAttr(999, "whatever"), attr(IFLA_AF_SPEC | NLA_F_NESTED, "\0\0\0\0", 4),
        textAttr(IFLA_IFNAME | NLA_F_NET_BYTEORDER, "v1")},
       "v1",
       "unknown"},
      {"an operational state the kernel does not define",
       {textAttr(IFLA_IFNAME, "x"), operAttr(200)},
       "x",
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Datagram d = parse(message(RTM_NEWLINK, linkBody(5, IFF_UP, c.attrs)));
    EXPECT_EQ(d.malformed, 0u);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].link, (Link{5, c.name, IFF_UP, c.operState}));
  }

  // The last attribute may end the message without its padding.
  Bytes unpadded = linkBody(5, 0, {});
  const Bytes name = attr(IFLA_IFNAME, "abcde", 5);
  // The attribute is 9 bytes long and padded to 12; copying 9 drops the padding. The body is then
  // 25 bytes and nlmsg_len 41, so rounding the attribute up to 12 steps past the message's end,
  // which must count as the end and not as an error.
  unpadded.insert(unpadded.end(), name.begin(), name.begin() + 9);
  const Datagram d = parse(message(RTM_NEWLINK, unpadded));
  EXPECT_EQ(d.malformed, 0u);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].link.name, "abcde");
}

TEST(NetlinkParse, SkipsWhatItDoesNotFollow) {
  Bytes route(12, 0);
  // The AF_PACKET message has no address attribute. Its family must be checked before an address
  // is demanded, or it would count as malformed instead of being skipped quietly.
  const Datagram d = parse(cat({message(NLMSG_NOOP, {}), kLo, message(RTM_NEWROUTE, route),
                                message(RTM_NEWADDR, addrBody(AF_PACKET, 0, 0, 1, {})),
                                message(NLMSG_OVERRUN, {}), kAddress}));
  EXPECT_EQ(d.malformed, 0u);
  EXPECT_EQ(d.messages, (std::vector<Message>{kLoMessage, kAddressMessage}));
}

// A message whose body is wrong is skipped and the next one read; one whose header is wrong
// ends the datagram.
TEST(NetlinkParse, MalformedMessages) {
  struct Case {
    const char* what;
    Bytes bad;
    bool endsDatagram;
  };
  const std::string sixteen(16, 'n');
  // A valid name, given to the link cases that test something else, so that each is rejected for
  // the fault it names and not for a missing name. `local` does the same for the address cases.
  const Bytes lo = textAttr(IFLA_IFNAME, "lo");
  const Bytes local = addrAttr(IFA_LOCAL, v4("10.0.0.1"));
  // Several values sit just past a limit: 15 bytes against the 16 of ifinfomsg, prefixes of 33 and
  // 129. INT_MIN is negative but has no positive counterpart in an int, so it must be refused
  // before it is negated. A length of 4 GiB - 1 wraps to 0 if rounded up to 4 in 32 bits, so it
  // must be compared with what is left first.
  const Case cases[] = {
      {"a link body shorter than ifinfomsg", message(RTM_NEWLINK, Bytes(15, 0)), false},
      {"a link without a name", message(RTM_NEWLINK, linkBody(2, 0, {operAttr(IF_OPER_UP)})),
       false},
      {"an empty name", message(RTM_NEWLINK, linkBody(2, 0, {attr(IFLA_IFNAME, "\0", 1)})), false},
      {"a name of 16 bytes", message(RTM_NEWLINK, linkBody(2, 0, {textAttr(IFLA_IFNAME, sixteen)})),
       false},
      {"an operational state without its byte",
       message(RTM_NEWLINK, linkBody(2, 0, {lo, attr(IFLA_OPERSTATE, nullptr, 0)})), false},
      {"a link index of 0", message(RTM_NEWLINK, linkBody(0, 0, {lo})), false},
      {"a negative link index", message(RTM_DELLINK, linkBody(-3, 0, {lo})), false},
      {"an attribute length below its header",
       message(RTM_NEWLINK, linkBody(2, 0, {lo, attr(IFLA_MTU, "\0\0\0\0", 4, 3)})), false},
      {"an attribute longer than its message",
       message(RTM_NEWLINK, linkBody(2, 0, {lo, attr(IFLA_MTU, "\0\0\0\0", 4, 64)})), false},
      {"an attribute header cut short",
       message(RTM_NEWLINK, cat({linkBody(2, 0, {lo}), Bytes{8, 0}})), false},
      {"an address body shorter than ifaddrmsg", message(RTM_NEWADDR, Bytes(7, 0)), false},
      {"an IPv4 address of 5 bytes",
       message(RTM_NEWADDR, addrBody(AF_INET, 24, 0, 2, {attr(IFA_LOCAL, "\1\2\3\4\5", 5)})),
       false},
      {"an IPv6 address of 4 bytes",
       message(RTM_NEWADDR, addrBody(AF_INET6, 64, 0, 2, {addrAttr(IFA_ADDRESS, v4("10.0.0.1"))})),
       false},
      {"an address message without an address",
       message(RTM_DELADDR, addrBody(AF_INET, 24, 0, 2, {textAttr(IFA_LABEL, "v0")})), false},
      {"an IPv4 prefix of 33", message(RTM_NEWADDR, addrBody(AF_INET, 33, 0, 2, {local})), false},
      {"an IPv6 prefix of 129",
       message(RTM_NEWADDR, addrBody(AF_INET6, 129, 0, 2, {addrAttr(IFA_ADDRESS, v6("::2"))})),
       false},
      {"an address index beyond INT_MAX",
       message(RTM_NEWADDR, addrBody(AF_INET, 24, 0, 0x80000000u, {local})), false},
      {"an address index of 0", message(RTM_NEWADDR, addrBody(AF_INET, 24, 0, 0, {local})), false},
      {"an error without its code", message(NLMSG_ERROR, Bytes(3, 0)), false},
      {"a positive error code", message(NLMSG_ERROR, intBody(5)), false},
      {"an error code of INT_MIN", message(NLMSG_ERROR, intBody(INT_MIN)), false},
      {"a done with 2 bytes", message(NLMSG_DONE, Bytes(2, 0)), false},
      {"a header length below 16", message(RTM_NEWLINK, linkBody(2, 0, {lo}), 15), true},
      {"a header length of 0", message(RTM_NEWLINK, linkBody(2, 0, {lo}), 0), true},
      {"a header length past the datagram", message(RTM_NEWLINK, linkBody(2, 0, {lo}), 4096), true},
      {"a header length of 4 GiB - 1", message(RTM_NEWLINK, linkBody(2, 0, {lo}), 0xffffffffL),
       true},
      {"a header of garbage", Bytes(12, 0xff), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad bytes stand between two good messages, and whether kAddress appears tells if reading
    // went on. The 12 bytes of garbage are therefore followed by more data, and it is their huge
    // length that ends the datagram.
    const Datagram d = parse(cat({kLo, c.bad, kAddress}));
    // Exactly one in both outcomes: when the datagram ends early, the kAddress lost behind the bad
    // header is not counted as well.
    EXPECT_EQ(d.malformed, 1u);
    if (c.endsDatagram) {
      EXPECT_EQ(d.messages, (std::vector<Message>{kLoMessage}));
    } else {
      EXPECT_EQ(d.messages, (std::vector<Message>{kLoMessage, kAddressMessage}));
    }
  }
}

// Every datagram cut short: the messages wholly inside it are read, the one it cuts counts as
// malformed, and nothing is read beyond it.
TEST(NetlinkParse, EveryTruncation) {
  const Bytes whole = cat({kLo, kAddress, message(NLMSG_DONE, intBody(0))});
  // The ends are 48, 96 and 116, the done message being 20 bytes.
  const std::vector<std::size_t> ends = {kLo.size(), kLo.size() + kAddress.size(), whole.size()};
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    // A copy of exactly `size` bytes, so that AddressSanitizer sees a read past them.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
    const Datagram d = parse(cut);
    std::size_t wholeMessages = 0;
    // A cut at 60 has only the end at 48 within it, so one message is expected and one malformed.
    for (std::size_t end : ends) wholeMessages += end <= size ? 1 : 0;
    // An empty datagram is a boundary too, with nothing read and nothing malformed. The three
    // messages have lengths that are multiples of 4, so no cut can fall in padding after a
    // complete message, and each cut off a boundary lands inside one.
    const bool atBoundary = size == 0 || std::find(ends.begin(), ends.end(), size) != ends.end();
    EXPECT_EQ(d.messages.size(), wholeMessages);
    EXPECT_EQ(d.malformed, atBoundary ? 0u : 1u);
  }
}

TEST(NetlinkRequests, DumpRequests) {
  struct Case {
    Bytes request;
    std::uint16_t type;
    std::size_t bodySize;
  };
  // The bodies are 16 bytes for links and 8 for addresses, so the requests are 32 and 24 bytes
  // long.
  const Case cases[] = {{linkDumpRequest(41), RTM_GETLINK, sizeof(ifinfomsg)},
                        {addressDumpRequest(41), RTM_GETADDR, sizeof(ifaddrmsg)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Stops the test on a wrong size, because the copy of the header and the index at NLMSG_HDRLEN
    // below rely on those bytes being there.
    ASSERT_EQ(c.request.size(), NLMSG_LENGTH(c.bodySize));
    nlmsghdr header;
    // Copied out rather than read through a cast pointer, since a byte buffer holds no nlmsghdr
    // object to refer to.
    std::memcpy(&header, c.request.data(), sizeof header);
    EXPECT_EQ(header.nlmsg_len, c.request.size());
    EXPECT_EQ(header.nlmsg_type, c.type);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    EXPECT_EQ(header.nlmsg_seq, 41u);
    // The family (the body's first byte) is AF_UNSPEC: every family.
    EXPECT_EQ(c.request[NLMSG_HDRLEN], AF_UNSPEC);
  }
}

}  // namespace
}  // namespace panel::netlink
