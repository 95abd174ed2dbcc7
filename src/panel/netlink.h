// rtnetlink as the watcher speaks it: the messages about links and addresses read from one
// datagram, the dump requests, and the two sockets (one subscribed to the kernel's
// notifications, one for reading the whole state on demand).
//
//   panel::netlink::Datagram d = panel::netlink::parse(bytes);
//   for (const panel::netlink::Message& m : d.messages) {
//     if (m.kind == panel::netlink::Message::Kind::NewAddress) use(m.address);
//   }
//   if (d.malformed != 0) { /* something in it was skipped: the state may be off */ }
//
//   std::vector<panel::Interface> now;
//   if (std::error_code ec = panel::netlink::readInterfaces(now)) report(ec);
//
// The parser trusts nothing in the bytes it is given: every length is checked against what is
// left before it is used, so any input, of any length, parses without reading outside it.
//   - A message header that does not fit (fewer than 16 bytes left, a length below 16 or past
//     the end) ends the datagram there: what came before it is kept, and it counts as malformed.
//   - A message whose body is wrong for its type (too short for its fixed part, an attribute
//     whose length is below 4 or past the message's end, a link without a name or with a name of
//     more than 15 bytes, an address attribute of the wrong size or missing, a prefix longer than
//     the family's, an interface index of 0 or beyond INT_MAX, an error code that is not a
//     negative errno or 0) is skipped and counts as malformed; the next one is read.
//   - Other messages (NLMSG_NOOP, NLMSG_OVERRUN, routes, addresses of other families) are
//     skipped without a word.
//   - Attributes of unknown types are ignored, and a repeated attribute's last copy holds.
//
// Thread safety: parse and the request builders are pure functions. readInterfaces and the
// EventSocket make system calls only; an EventSocket belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "panel/host_state.h"

namespace panel::netlink {

// What one RTM_NEWLINK or RTM_DELLINK says of its link.
struct Link {
  int index = 0;
  std::string name;       // IFLA_IFNAME: 1 to 15 bytes, no NUL
  unsigned flags = 0;     // ifi_flags (IFF_UP, IFF_RUNNING, ...)
  std::string operState;  // IFLA_OPERSTATE in words ("up", "down", ...); "unknown" without one

  friend bool operator==(const Link&, const Link&) = default;
};

// What one RTM_NEWADDR or RTM_DELADDR says: the address (IFA_LOCAL where there is one, as `ip`
// shows it, else IFA_ADDRESS) of the interface with this index.
struct Address {
  int index = 0;
  InterfaceAddress address;

  friend bool operator==(const Address&, const Address&) = default;
};

struct Message {
  enum class Kind : std::uint8_t { NewLink, DelLink, NewAddress, DelAddress, Done, Error };

  Kind kind = Kind::Done;
  std::uint16_t flags = 0;   // nlmsg_flags: NLM_F_MULTI, NLM_F_DUMP_INTR, ...
  std::uint32_t seq = 0;     // nlmsg_seq
  std::uint32_t portId = 0;  // nlmsg_pid
  Link link;                 // NewLink, DelLink
  Address address;           // NewAddress, DelAddress
  int error = 0;             // Error, Done: the errno the kernel reports, 0 for none (an ack)

  friend bool operator==(const Message&, const Message&) = default;
};

struct Datagram {
  std::vector<Message> messages;  // in the order of the datagram
  std::size_t malformed = 0;      // messages skipped or cut off as the file comment says
};

// Reads every message of one datagram. Never fails and never reads outside `bytes`; out of
// memory it throws std::bad_alloc.
[[nodiscard]] Datagram parse(std::span<const std::uint8_t> bytes);

// A dump request (NLM_F_REQUEST | NLM_F_DUMP) of every link (RTM_GETLINK) or of every address of
// both families (RTM_GETADDR), with the sequence number given.
[[nodiscard]] std::vector<std::uint8_t> linkDumpRequest(std::uint32_t seq);
[[nodiscard]] std::vector<std::uint8_t> addressDumpRequest(std::uint32_t seq);

// The operational state's word for IFLA_OPERSTATE's value (RFC 2863's, as `ip` writes them in
// lower case); "unknown" for values the kernel does not define.
[[nodiscard]] std::string operStateName(unsigned value);

// Reads every link and every address the kernel has now, through a socket of its own that is
// closed before it returns: `out` is set to the interfaces by index, each with its addresses in
// the order of the dump. Waits for the kernel for at most a few seconds (std::errc::timed_out).
// Errors: the socket's, the kernel's answer to a request (NLMSG_ERROR), std::errc::bad_message
// for a malformed or truncated reply; `out` is left as it was then.
[[nodiscard]] std::error_code readInterfaces(std::vector<Interface>& out);

// A non-blocking socket subscribed to the kernel's notifications of links and of IPv4 and IPv6
// addresses (RTMGRP_LINK, RTMGRP_IPV4_IFADDR, RTMGRP_IPV6_IFADDR). Closed when destroyed.
class EventSocket {
 public:
  EventSocket() = default;
  EventSocket(const EventSocket&) = delete;
  EventSocket& operator=(const EventSocket&) = delete;
  ~EventSocket();

  // Opens and subscribes the socket, asking for a receive buffer of `receiveBufferBytes`: beyond
  // the system's limit (net.core.rmem_max) where the process may (CAP_NET_ADMIN), else as much
  // as the limit allows. Calling it again once open does nothing.
  [[nodiscard]] std::error_code open(int receiveBufferBytes);
  // -1 until open() succeeded.
  [[nodiscard]] int fd() const noexcept { return fd_; }

  // The outcome of one receive.
  enum class Received : std::uint8_t {
    Datagram,  // `out` holds one datagram from the kernel
    Empty,     // nothing queued now
    Overrun,   // ENOBUFS: the kernel dropped notifications the buffer had no room for
    Failed,    // any other error (`error` says which); a truncated datagram is EMSGSIZE
  };
  // Takes one datagram without waiting. Datagrams that a process rather than the kernel sent
  // are dropped here (the loop goes on to the next one).
  [[nodiscard]] Received receive(std::vector<std::uint8_t>& out, std::error_code& error);

 private:
  int fd_ = -1;
};

}  // namespace panel::netlink
