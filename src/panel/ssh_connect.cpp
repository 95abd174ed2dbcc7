/*
 * Turns typed text into a checked destination, then into an argument vector for ssh, and hands
 * that to the terminal launcher. The parser first refuses bytes that no form may hold, then peels
 * the text from the left: the user up to the first '@', then a bracketed address, a bare IPv6
 * address or a host name, and last the port. The two name checks return their reason as text,
 * empty meaning no problem. Nothing is kept between calls.
 */
#include "panel/ssh_connect.h"

#include <arpa/inet.h>
#include <panel-platform/structlog/logger.h>

namespace panel::ssh {
namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Why `host` is not a host name, or empty when it is one.
std::string hostNameProblem(std::string_view host) {
  if (host.empty()) return "no host name";
  if (host.size() > 253) return "the host name is longer than 253 characters";
  if (host.front() == '-') return "a host name may not start with '-' (ssh would read an option)";
  if (!isAlnum(host.front())) return "a host name starts with a letter or a digit";
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    // A dot followed by another is an empty label; one at the very end has no successor and
    // passes, so "build." is accepted.
    if (c == '.') {
      if (i + 1 < host.size() && host[i + 1] == '.') return "the host name has an empty label";
      continue;
    }
    if (!isAlnum(c) && c != '-' && c != '_') {
      return "a host name holds only letters, digits, '-', '_' and '.'";
    }
  }
  return {};
}

std::string userProblem(std::string_view user) {
  if (user.empty()) return "no user name before '@'";
  if (user.size() > 32) return "the user name is longer than 32 characters";
  if (user.front() == '-' || user.front() == '.')
    return "a user name may not start with '-' or '.'";
  for (char c : user) {
    if (!isAlnum(c) && c != '.' && c != '_' && c != '-') {
      return "a user name holds only letters, digits, '.', '_' and '-'";
    }
  }
  return {};
}

bool isIpv6(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  // inet_pton reads up to a NUL, which a string_view need not have. parseDestination has refused
  // NUL bytes by now, so the copy is read to its end.
  const std::string copy(text);
  unsigned char buf[16];
  return inet_pton(AF_INET6, copy.c_str(), buf) == 1;
}

// The port in `text`, or 0 when it is not one.
unsigned portOf(std::string_view text) {
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // test. "65536" gives 0, and so does "0", which the caller refuses the same way.
  if (text.empty() || text.size() > 5) return 0;
  unsigned port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

Outcome<Destination> parseDestination(std::string_view text) {
  using R = Outcome<Destination>;
  if (text.empty()) return R::failure("No host given");
  if (text.front() == '-')
    return R::failure("A host may not start with '-' (ssh would read an option)");
  for (char c : text) {
    // Through unsigned char: where char is signed, the byte 0xC3 would be negative and be reported
    // as a control character.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return R::failure("The host holds a control character");
    if (b == ' ') return R::failure("The host holds a space");
    if (b >= 0x80) return R::failure("The host holds a character other than ASCII");
  }

  Destination d;
  std::string_view rest = text;
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    d.user = rest.substr(0, at);
    if (std::string p = userProblem(d.user); !p.empty()) return R::failure("Refused: " + p);
    rest.remove_prefix(at + 1);
    if (rest.find('@') != std::string_view::npos) return R::failure("Refused: more than one '@'");
  }

  std::string_view portText;
  // Kept apart from portText so that "build:", whose port is empty, is refused instead of being
  // read as having no port.
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return R::failure("Refused: '[' without ']'");
    // For "[::1]:65535" `close` is 4: the host is the 3 characters from index 1, and ":65535" is
    // left after the bracket.
    d.host = rest.substr(1, close - 1);
    if (!isIpv6(d.host)) return R::failure("Refused: only an IPv6 address goes in brackets");
    d.ipv6 = true;
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return R::failure("Refused: only ':PORT' may follow ']'");
      portText = after.substr(1);
      hasPort = true;
    }
  } else if (rest.find(':') != rest.rfind(':')) {
    // Two colons or more: an IPv6 address as it is.
    d.host = rest;
    // No port is looked for here, as its colon could not be told from the address's own; a port
    // needs the brackets.
    if (!isIpv6(d.host)) return R::failure("Refused: not an IPv6 address");
    d.ipv6 = true;
  } else {
    const std::size_t colon = rest.find(':');
    d.host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      portText = rest.substr(colon + 1);
      hasPort = true;
    }
    if (std::string p = hostNameProblem(d.host); !p.empty()) return R::failure("Refused: " + p);
  }
  if (hasPort) {
    d.port = portOf(portText);
    if (d.port == 0) return R::failure("Refused: the port is not a number from 1 to 65535");
  }

  d.argument = d.user.empty() ? d.host : d.user + "@" + d.host;
  return d;
}

std::vector<std::string> sshArgv(const Destination& destination) {
  if (destination.port == 0) return {"ssh", "--", destination.argument};
  return {"ssh", "-p", std::to_string(destination.port), "--", destination.argument};
}

// Parses the text itself, so the caller need not have done so, and a refusal returns before
// anything is started.
Outcome<terminal::Started> connect(std::string_view text, terminal::ExitCallback onExit) {
  Outcome<Destination> d = parseDestination(text);
  if (!d) {
    platform::structlog::defaultLogger().warning({{"destination", text}, {"error", d.error()}},
                                                 "refused an SSH destination");
    return Outcome<terminal::Started>::failure(d.error());
  }
  return terminal::openTerminal(sshArgv(d.value()), std::move(onExit));
}

}  // namespace panel::ssh
