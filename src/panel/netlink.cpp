#include "panel/netlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <panel-platform/io/write_all.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace panel::netlink {
namespace {

constexpr std::size_t kHeaderSize = sizeof(nlmsghdr);    // 16
constexpr std::size_t kAttrHeaderSize = sizeof(rtattr);  // 4
constexpr std::size_t kMaxNameBytes = IFNAMSIZ - 1;      // 15

constexpr std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Every read of a structure goes through memcpy: the bytes come with no alignment promise.
template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct Attribute {
  std::uint16_t type;
  std::span<const std::uint8_t> payload;
};

// The attributes in `bytes` (a message's body after its fixed part), or nullopt when one of
// them does not fit.
std::optional<std::vector<Attribute>> attributes(std::span<const std::uint8_t> bytes) {
  std::vector<Attribute> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kAttrHeaderSize) return std::nullopt;
    const auto header = load<rtattr>(bytes, at);
    if (header.rta_len < kAttrHeaderSize || header.rta_len > bytes.size() - at) {
      return std::nullopt;
    }
    out.push_back({static_cast<std::uint16_t>(header.rta_type & NLA_TYPE_MASK),
                   bytes.subspan(at + kAttrHeaderSize, header.rta_len - kAttrHeaderSize)});
    at = std::min(bytes.size(), at + align4(header.rta_len));
  }
  return out;
}

// An interface index as the kernel gives it (ifi_index is an int, ifa_index unsigned): 1 to
// INT_MAX, else nullopt.
std::optional<int> interfaceIndex(long long raw) {
  if (raw <= 0 || raw > INT_MAX) return std::nullopt;
  return static_cast<int>(raw);
}

// NLMSG_ERROR's and NLMSG_DONE's code: 0 or a negative errno, given back as the errno.
std::optional<int> errorCode(int raw) {
  if (raw > 0 || raw == INT_MIN) return std::nullopt;
  return -raw;
}

bool parseLink(std::span<const std::uint8_t> body, Message& m) {
  if (body.size() < sizeof(ifinfomsg)) return false;
  const auto info = load<ifinfomsg>(body, 0);
  const std::optional<int> index = interfaceIndex(info.ifi_index);
  if (!index) return false;
  const auto attrs = attributes(body.subspan(align4(sizeof(ifinfomsg))));
  if (!attrs) return false;
  std::optional<std::string> name;
  unsigned operState = IF_OPER_UNKNOWN;
  for (const Attribute& a : *attrs) {
    if (a.type == IFLA_IFNAME) {
      const auto* begin = reinterpret_cast<const char*>(a.payload.data());
      const std::string_view text(begin, a.payload.size());
      name = std::string(text.substr(0, text.find('\0')));
    } else if (a.type == IFLA_OPERSTATE) {
      if (a.payload.empty()) return false;
      operState = a.payload[0];
    }
  }
  if (!name || name->empty() || name->size() > kMaxNameBytes) return false;
  m.link = Link{*index, std::move(*name), info.ifi_flags, operStateName(operState)};
  return true;
}

InterfaceAddress::Scope scopeOf(unsigned char scope) {
  switch (scope) {
    case RT_SCOPE_UNIVERSE:
      return InterfaceAddress::Scope::Global;
    case RT_SCOPE_SITE:
      return InterfaceAddress::Scope::Site;
    case RT_SCOPE_LINK:
      return InterfaceAddress::Scope::Link;
    case RT_SCOPE_HOST:
      return InterfaceAddress::Scope::Host;
    default:
      return InterfaceAddress::Scope::Other;
  }
}

// False for a malformed message; `ignored` is set for a family the watcher does not follow.
bool parseAddress(std::span<const std::uint8_t> body, Message& m, bool& ignored) {
  if (body.size() < sizeof(ifaddrmsg)) return false;
  const auto info = load<ifaddrmsg>(body, 0);
  if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6) {
    ignored = true;
    return true;
  }
  const bool v4 = info.ifa_family == AF_INET;
  const std::size_t size = v4 ? 4 : 16;
  const std::optional<int> index = interfaceIndex(info.ifa_index);
  if (!index) return false;
  if (info.ifa_prefixlen > size * 8) return false;
  const auto attrs = attributes(body.subspan(align4(sizeof(ifaddrmsg))));
  if (!attrs) return false;
  std::optional<std::span<const std::uint8_t>> local;
  std::optional<std::span<const std::uint8_t>> address;
  for (const Attribute& a : *attrs) {
    if (a.type != IFA_LOCAL && a.type != IFA_ADDRESS) continue;
    if (a.payload.size() != size) return false;
    (a.type == IFA_LOCAL ? local : address) = a.payload;
  }
  const std::optional<std::span<const std::uint8_t>>& chosen = local ? local : address;
  if (!chosen) return false;
  unsigned char raw[16];
  std::memcpy(raw, chosen->data(), size);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(info.ifa_family, raw, text, sizeof text) == nullptr) return false;
  m.address.index = *index;
  m.address.address.family = v4 ? InterfaceAddress::Family::IPv4 : InterfaceAddress::Family::IPv6;
  m.address.address.address = text;
  m.address.address.prefix = info.ifa_prefixlen;
  m.address.address.scope = scopeOf(info.ifa_scope);
  return true;
}

}  // namespace

std::string operStateName(unsigned value) {
  switch (value) {
    case IF_OPER_NOTPRESENT:
      return "notpresent";
    case IF_OPER_DOWN:
      return "down";
    case IF_OPER_LOWERLAYERDOWN:
      return "lowerlayerdown";
    case IF_OPER_TESTING:
      return "testing";
    case IF_OPER_DORMANT:
      return "dormant";
    case IF_OPER_UP:
      return "up";
    default:
      return "unknown";
  }
}

Datagram parse(std::span<const std::uint8_t> bytes) {
  Datagram out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kHeaderSize) {
      ++out.malformed;
      break;
    }
    const auto header = load<nlmsghdr>(bytes, at);
    if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > bytes.size() - at) {
      ++out.malformed;
      break;
    }
    const auto body = bytes.subspan(at + kHeaderSize, header.nlmsg_len - kHeaderSize);
    at = std::min(bytes.size(), at + align4(header.nlmsg_len));

    Message m;
    m.flags = header.nlmsg_flags;
    m.seq = header.nlmsg_seq;
    m.portId = header.nlmsg_pid;
    bool ok = true;
    bool ignored = false;
    switch (header.nlmsg_type) {
      case NLMSG_ERROR:
      case NLMSG_DONE: {
        m.kind = header.nlmsg_type == NLMSG_ERROR ? Message::Kind::Error : Message::Kind::Done;
        // An old kernel's NLMSG_DONE has no body; NLMSG_ERROR always has its code.
        if (m.kind == Message::Kind::Done && body.empty()) break;
        std::optional<int> code;
        if (body.size() >= sizeof(int)) code = errorCode(load<int>(body, 0));
        ok = code.has_value();
        if (ok) m.error = *code;
        break;
      }
      case RTM_NEWLINK:
      case RTM_DELLINK:
        m.kind = header.nlmsg_type == RTM_NEWLINK ? Message::Kind::NewLink : Message::Kind::DelLink;
        ok = parseLink(body, m);
        break;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        m.kind = header.nlmsg_type == RTM_NEWADDR ? Message::Kind::NewAddress
                                                  : Message::Kind::DelAddress;
        ok = parseAddress(body, m, ignored);
        break;
      default:
        ignored = true;
        break;
    }
    if (!ok) {
      ++out.malformed;
    } else if (!ignored) {
      out.messages.push_back(std::move(m));
    }
  }
  return out;
}

namespace {

template <class Body>
std::vector<std::uint8_t> dumpRequest(std::uint16_t type, std::uint32_t seq, const Body& body) {
  std::vector<std::uint8_t> out(align4(kHeaderSize + sizeof(Body)), 0);
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(out.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = seq;
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + kHeaderSize, &body, sizeof body);
  return out;
}

std::error_code lastError() {
  return {errno, std::system_category()};
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// How long a dump may keep the caller waiting for the kernel's next reply.
constexpr int kDumpWaitSeconds = 5;
// A dump the kernel marks inconsistent (NLM_F_DUMP_INTR: the tables changed under it) is read
// again this many times at most; the last one is kept, and the notifications that follow it put
// right what it missed.
constexpr int kDumpTries = 3;

// Receives one datagram from `fd` into `buffer`, whatever its size. Datagrams a process rather
// than the kernel sent are dropped (`fromKernel` false).
std::error_code receiveDatagram(int fd, int flags, std::vector<std::uint8_t>& buffer,
                                bool& fromKernel) {
  for (;;) {
    const ssize_t size = ::recv(fd, nullptr, 0, flags | MSG_PEEK | MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    buffer.resize(std::max<std::size_t>(static_cast<std::size_t>(size), 1));
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // The socket has one reader, so the datagram read is the one peeked at; were it cut all the
    // same, what it said is lost, and the caller treats it so.
    if ((msg.msg_flags & MSG_TRUNC) != 0) return std::make_error_code(std::errc::message_size);
    buffer.resize(static_cast<std::size_t>(n));
    fromKernel = msg.msg_namelen == sizeof from && from.nl_family == AF_NETLINK && from.nl_pid == 0;
    return {};
  }
}

struct DumpResult {
  std::vector<Link> links;
  std::vector<Address> addresses;
  bool interrupted = false;
};

// Sends `request` and reads the replies to it up to its NLMSG_DONE.
std::error_code dump(int fd, std::uint32_t portId, const std::vector<std::uint8_t>& request,
                     std::uint32_t seq, DumpResult& result) {
  const std::string_view bytes(reinterpret_cast<const char*>(request.data()), request.size());
  if (std::error_code ec = platform::io::writeAll(fd, bytes)) return ec;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    bool fromKernel = false;
    if (std::error_code ec = receiveDatagram(fd, 0, buffer, fromKernel)) {
      // SO_RCVTIMEO ran out.
      if (ec == std::errc::resource_unavailable_try_again) {
        return std::make_error_code(std::errc::timed_out);
      }
      return ec;
    }
    if (!fromKernel) continue;
    Datagram d = parse(buffer);
    if (d.malformed != 0) return std::make_error_code(std::errc::bad_message);
    for (Message& m : d.messages) {
      if (m.seq != seq || m.portId != portId) continue;
      if ((m.flags & NLM_F_DUMP_INTR) != 0) result.interrupted = true;
      switch (m.kind) {
        case Message::Kind::Error:
          if (m.error != 0) return {m.error, std::system_category()};
          break;
        case Message::Kind::Done:
          if (m.error != 0) return {m.error, std::system_category()};
          return {};
        case Message::Kind::NewLink:
          result.links.push_back(std::move(m.link));
          break;
        case Message::Kind::NewAddress:
          result.addresses.push_back(std::move(m.address));
          break;
        case Message::Kind::DelLink:
        case Message::Kind::DelAddress:
          break;
      }
    }
  }
}

std::error_code readOnce(std::uint32_t seq, DumpResult& result) {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return lastError();
  const timeval wait{kDumpWaitSeconds, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return lastError();
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    return lastError();
  }
  socklen_t length = sizeof self;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    return lastError();
  }
  if (std::error_code ec = dump(fd.get(), self.nl_pid, linkDumpRequest(seq), seq, result)) {
    return ec;
  }
  return dump(fd.get(), self.nl_pid, addressDumpRequest(seq + 1), seq + 1, result);
}

}  // namespace

std::vector<std::uint8_t> linkDumpRequest(std::uint32_t seq) {
  ifinfomsg body{};
  body.ifi_family = AF_UNSPEC;
  return dumpRequest(RTM_GETLINK, seq, body);
}

std::vector<std::uint8_t> addressDumpRequest(std::uint32_t seq) {
  ifaddrmsg body{};
  body.ifa_family = AF_UNSPEC;
  return dumpRequest(RTM_GETADDR, seq, body);
}

std::error_code readInterfaces(std::vector<Interface>& out) {
  DumpResult result;
  for (int attempt = 0; attempt < kDumpTries; ++attempt) {
    result = DumpResult{};
    if (std::error_code ec = readOnce(static_cast<std::uint32_t>(attempt * 2 + 1), result)) {
      return ec;
    }
    if (!result.interrupted) break;
  }
  std::vector<Interface> interfaces;
  interfaces.reserve(result.links.size());
  for (Link& l : result.links) {
    Interface i;
    i.index = l.index;
    i.name = std::move(l.name);
    i.up = (l.flags & IFF_UP) != 0;
    i.running = (l.flags & IFF_RUNNING) != 0;
    i.operState = std::move(l.operState);
    interfaces.push_back(std::move(i));
  }
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const Interface& a, const Interface& b) { return a.index < b.index; });
  // A link the dump lists twice (it changed between two of the kernel's replies) keeps its
  // later entry.
  auto same = [](const Interface& a, const Interface& b) { return a.index == b.index; };
  std::vector<Interface> unique;
  for (Interface& i : interfaces) {
    if (!unique.empty() && same(unique.back(), i)) {
      unique.back() = std::move(i);
    } else {
      unique.push_back(std::move(i));
    }
  }
  for (Address& a : result.addresses) {
    auto it = std::lower_bound(unique.begin(), unique.end(), a.index,
                               [](const Interface& i, int index) { return i.index < index; });
    // An address of a link that came after the link dump: the notifications bring both.
    if (it == unique.end() || it->index != a.index) continue;
    if (std::find(it->addresses.begin(), it->addresses.end(), a.address) == it->addresses.end()) {
      it->addresses.push_back(std::move(a.address));
    }
  }
  out = std::move(unique);
  return {};
}

EventSocket::~EventSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code EventSocket::open(int receiveBufferBytes) {
  if (fd_ >= 0) return {};
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd.get() < 0) return lastError();
  // SO_RCVBUFFORCE passes net.core.rmem_max, and needs CAP_NET_ADMIN; without it SO_RCVBUF gets
  // as much as the limit allows. Neither failing is fatal: the default buffer still works, and a
  // burst it cannot hold is an overrun the watcher recovers from.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes,
                   sizeof receiveBufferBytes) != 0) {
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                       sizeof receiveBufferBytes);
  }
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  self.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    return lastError();
  }
  fd_ = fd.release();
  return {};
}

EventSocket::Received EventSocket::receive(std::vector<std::uint8_t>& out, std::error_code& error) {
  for (;;) {
    bool fromKernel = false;
    error = receiveDatagram(fd_, MSG_DONTWAIT, out, fromKernel);
    if (!error) {
      if (!fromKernel) continue;
      return Received::Datagram;
    }
    if (error == std::errc::resource_unavailable_try_again) return Received::Empty;
    if (error == std::errc::no_buffer_space) return Received::Overrun;
    return Received::Failed;
  }
}

}  // namespace panel::netlink
