// Temporary, until the watcher: see host_snapshot.h.
#include "panel/host_snapshot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace panel {
namespace {

using Family = InterfaceAddress::Family;
using Scope = InterfaceAddress::Scope;

// The whole file at `path` (at most `limit` bytes), or why it could not be read.
bool readFile(const char* path, std::string& text, std::string& error, std::size_t limit) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  text.clear();
  char buf[4096];
  for (;;) {
    // A read may return fewer bytes than asked for, so a short count is not taken for the end of
    // the file.
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is put into words before close(), which may itself change errno.
      error = std::error_code(errno, std::generic_category()).message();
      close(fd);
      return false;
    }
    if (n == 0 || text.size() >= limit) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

unsigned prefixOf(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    size = 16;
  }
  unsigned bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits += static_cast<unsigned>(std::popcount(bytes[i]));
  return bits;
}

// Fills in everything but the prefix, which comes from the netmask. On false `out` is untouched:
// the family is neither IPv4 nor IPv6, or the address could not be put into text.
bool addressOf(const sockaddr* sa, InterfaceAddress& out) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const in_addr& a = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return false;
    const auto first = static_cast<unsigned char>(ntohl(a.s_addr) >> 24);
    const auto second = static_cast<unsigned char>(ntohl(a.s_addr) >> 16);
    out.family = Family::IPv4;
    // getifaddrs() gives no scope, so it is worked out from the address range.
    out.scope = first == 127                    ? Scope::Host
                : first == 169 && second == 254 ? Scope::Link
                                                : Scope::Global;
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr) return false;
    out.family = Family::IPv6;
    // Unique local addresses such as fd00::1 match none of these tests and count as Global.
    out.scope = IN6_IS_ADDR_LOOPBACK(&a)    ? Scope::Host
                : IN6_IS_ADDR_LINKLOCAL(&a) ? Scope::Link
                : IN6_IS_ADDR_SITELOCAL(&a) ? Scope::Site
                                            : Scope::Global;
  } else {
    return false;
  }
  out.address = text;
  return true;
}

std::string operState(const std::string& name) {
  // A name from getifaddrs never holds '/', and is at most IFNAMSIZ long.
  const std::string path = "/sys/class/net/" + name + "/operstate";
  std::string text;
  std::string error;
  // An interface whose state cannot be read gets an empty string; the reason is dropped.
  if (!readFile(path.c_str(), text, error, 64)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<Interface> readInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // getifaddrs() returns an entry for each address, so one interface can come up several times.
  // The map gathers its entries under one name.
  std::map<std::string, Interface> byName;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // An IPv4 address with a label ("eth0:1") is the interface's own: no interface name holds a
    // ':'.
    const std::string name(a->ifa_name, std::strcspn(a->ifa_name, ":"));
    Interface& i = byName[name];
    // An empty name means that the map has just made this entry, so the index is looked up once
    // per interface. if_nametoindex() gives 0 if the interface has gone in the meantime.
    if (i.name.empty()) {
      i.name = name;
      i.index = static_cast<int>(if_nametoindex(name.c_str()));
    }
    i.up = i.up || (a->ifa_flags & IFF_UP) != 0;
    i.running = i.running || (a->ifa_flags & IFF_RUNNING) != 0;
    InterfaceAddress address;
    // An entry without an IP address still has its name and flags recorded above, so an interface
    // with no addresses is listed too.
    if (a->ifa_addr != nullptr && addressOf(a->ifa_addr, address)) {
      address.prefix = prefixOf(a->ifa_netmask);
      i.addresses.push_back(std::move(address));
    }
  }
  freeifaddrs(list);
  std::vector<Interface> out;
  out.reserve(byName.size());
  for (auto& [name, i] : byName) {
    i.operState = operState(name);
    out.push_back(std::move(i));
  }
  // The map yields names in alphabetical order, with "eth10" before "eth2", while HostState
  // promises index order. Interfaces with equal indexes stay sorted by name.
  std::stable_sort(out.begin(), out.end(),
                   [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return out;
}

}  // namespace

ResolverConfig readResolvConf(const char* path) {
  std::string text;
  std::string error;
  if (!readFile(path, text, error, 1 << 20)) {
    ResolverConfig config;
    config.error = std::string(path) + ": " + error;
    return config;
  }
  return parseResolvConf(text);
}

HostState readHostSnapshot() {
  HostState host;
  // The array is zeroed and gethostname() is told of one byte less than it holds, so a terminating
  // zero remains even if the name fills the rest.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) host.hostname = name;
  host.interfaces = readInterfaces();
  host.resolver = readResolvConf("/etc/resolv.conf");
  return host;
}

}  // namespace panel
